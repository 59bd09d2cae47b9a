# The player's guide and the message texts are the README's part for players,
# turned into plain text. That part is everything above the line
# "## For builders": the guide runs up to the line "## Messages and log lines",
# the message texts from there. Only their markup changes on the way, never a
# character of their text.

set(PLAYERS_PART_END "\n## For builders")
set(MESSAGES_START "\n## Messages and log lines")

# The README's part `part` (guide or messages), as Markdown, with a line end.
function(read_players_part readme part out_var)
  file(READ "${readme}" text)
  foreach(line "${PLAYERS_PART_END}" "${MESSAGES_START}")
    string(FIND "${text}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${readme} has no line \"${line}\": the player's texts are cut there")
    endif()
  endforeach()
  string(FIND "${text}" "${PLAYERS_PART_END}" end)
  string(SUBSTRING "${text}" 0 ${end} text)
  string(FIND "${text}" "${MESSAGES_START}" middle)
  if(part STREQUAL "guide")
    string(SUBSTRING "${text}" 0 ${middle} text)
  else()
    math(EXPR start "${middle} + 1")
    string(SUBSTRING "${text}" ${start} -1 text)
  endif()
  set(${out_var} "${text}\n" PARENT_SCOPE)
endfunction()

# Markdown to the text Notepad shows: headings in capitals, no emphasis, code
# marks, quote marks or link targets, plain dots for the ellipsis, CRLF.
function(players_guide_text markdown out_var)
  set(text "\n${markdown}")
  string(REGEX MATCHALL "\n#+ [^\n]*" headings "${text}")
  foreach(heading IN LISTS headings)
    string(REGEX REPLACE "^\n#+ " "\n" plain "${heading}")
    string(TOUPPER "${plain}" plain)
    string(REPLACE "${heading}" "${plain}" text "${text}")
  endforeach()
  string(REGEX REPLACE "\n> ?" "\n" text "${text}")
  string(REGEX REPLACE "\\[([^]\n]*)\\]\\([^)\n]*\\)" "\\1" text "${text}")
  string(REPLACE "**" "" text "${text}")
  string(REPLACE "`" "" text "${text}")
  string(REPLACE "…" "..." text "${text}")
  string(SUBSTRING "${text}" 1 -1 text)
  string(REPLACE "\n" "\r\n" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()
