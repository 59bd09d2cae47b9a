# The player's guide is the README's part for players, turned into plain text.
# That part is everything above the line "## For builders"; only its markup
# changes on the way, never a word.

set(PLAYERS_PART_END "\n## For builders")

# The README's part for players, as Markdown.
function(read_players_part readme out_var)
  file(READ "${readme}" text)
  string(FIND "${text}" "${PLAYERS_PART_END}" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${readme} has no line \"${PLAYERS_PART_END}\": the player's guide ends there")
  endif()
  string(SUBSTRING "${text}" 0 ${end} text)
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
