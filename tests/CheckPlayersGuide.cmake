cmake_minimum_required(VERSION 3.25)
# Fails unless the player's guide (-DGUIDE) reads as plain text in Notepad
# (CRLF line ends, ASCII, no Markdown), holds no build instructions, and has
# the same words, in the same order, as the README's part for players (-DREADME).
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/PlayersGuide.cmake)

file(READ "${GUIDE}" guide)
set(failures "")

# The guide's line number at `offset`.
function(line_at text offset out_var)
  string(SUBSTRING "${text}" 0 ${offset} before)
  string(REGEX MATCHALL "\n" breaks "${before}")
  list(LENGTH breaks count)
  math(EXPR line "${count} + 1")
  set(${out_var} ${line} PARENT_SCOPE)
endfunction()

# Records a failure at the first match of `regex` in `text`.
function(forbid text regex what)
  string(REGEX MATCH "${regex}" found "${text}")
  if(found)
    string(FIND "${text}" "${found}" offset)
    line_at("${text}" ${offset} line)
    string(STRIP "${found}" found)
    set(failures "${failures}\n  line ${line}: ${what} (\"${found}\")" PARENT_SCOPE)
  endif()
endfunction()

# Bytes, read as hex: file(READ) as text drops CRs. Each byte is two digits
# at an even offset; the last byte that breaks a rule is named.
file(READ "${GUIDE}" bytes HEX)
function(forbid_byte regex what)
  if(bytes MATCHES "^((..)*)(${regex})")
    string(REGEX MATCHALL "0a" breaks "${CMAKE_MATCH_1}")
    list(LENGTH breaks line)
    math(EXPR line "${line} + 1")
    set(failures "${failures}\n  line ${line}: ${what}" PARENT_SCOPE)
  endif()
endfunction()
forbid_byte("([^0].|0[^d])0a" "a line that ends in LF alone, not CRLF")
forbid_byte("0d([^0].|0[^a])" "a CR that ends no line")
forbid_byte("[89a-f].|0[0-8bcef]|1." "a byte that is not printable ASCII")
if(NOT bytes MATCHES "0d0a$")
  string(APPEND failures "\n  the last line has no CRLF")
endif()

# Markdown's own marks, which Notepad would show as they are.
forbid("${guide}" "`" "a code mark")
forbid("${guide}" "\\*\\*|__" "an emphasis mark")
forbid("${guide}" "\\]\\(" "a link")
forbid("${guide}" "(^|\n)#" "a heading mark")
forbid("${guide}" "(^|\n) *>" "a quote mark")
forbid("${guide}" "(^|\n) *\\|" "a table row")
forbid("${guide}" "(^|\n)(===|---)" "a heading underline or rule")
forbid("${guide}" "<!--|</|<br" "HTML")
forbid("${guide}" "\\\\[*_`#|]" "an escaped mark")

# What builders need, not players.
string(TOLOWER "${guide}" lower)
forbid("${lower}" "cmake|ctest|cpack|mingw|--preset|apt-get|sudo|wine-run|scripts/|build/|\\.sh[^a-z]"
  "a build instruction")

# The same words as the README's part for players, link targets aside.
function(words text out_var)
  string(REGEX REPLACE "\\]\\([^)\n]*\\)" "]" text "${text}")
  string(TOLOWER "${text}" text)
  string(REGEX MATCHALL "[a-z0-9]+" list "${text}")
  set(${out_var} "${list}" PARENT_SCOPE)
endfunction()

read_players_part("${README}" markdown)
words("${markdown}" expected)
words("${guide}" actual)
if(NOT expected STREQUAL actual)
  # The first word where they part, found by halving.
  list(LENGTH expected expected_count)
  list(LENGTH actual actual_count)
  set(low 0)
  set(high ${expected_count})
  if(actual_count LESS high)
    set(high ${actual_count})
  endif()
  while(low LESS high)
    math(EXPR middle "(${low} + ${high} + 1) / 2")
    list(SUBLIST expected 0 ${middle} head_expected)
    list(SUBLIST actual 0 ${middle} head_actual)
    if(head_expected STREQUAL head_actual)
      set(low ${middle})
    else()
      math(EXPR high "${middle} - 1")
    endif()
  endwhile()
  foreach(side expected actual)
    set(near "(its end)")
    list(LENGTH ${side} count)
    if(low LESS count)
      list(SUBLIST ${side} ${low} 12 near)
      list(JOIN near " " near)
    endif()
    set(near_${side} "${near}")
  endforeach()
  string(APPEND failures "\n  its words part from the README's at word ${low}:"
    "\n    README: ${near_expected}\n    guide:  ${near_actual}")
endif()

if(failures)
  message(FATAL_ERROR "the player's guide ${GUIDE}:${failures}")
endif()
