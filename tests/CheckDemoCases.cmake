# Runs the demo's healthy start and each of its cases in one game folder, and
# checks what each shows against the texts the README quotes in bold, read now:
# a message box's first line (after its "file(line): " prefix), or for a start
# that goes on, a line of the log.
#
#   cmake -DWINE_RUN=... -DGAME=<simulated_game.exe> -DPLUGIN=<DLL> -DREADME=...
#         -DWORK=<folder> -P CheckDemoCases.cmake

cmake_minimum_required(VERSION 3.25)

# <case>|log|<a line of the log>
# <case>|box|<the README's text that starts the box>|<its last line: what to do>[|<a later text of the box>]
# The healthy log counts the sites of the hook table: <hooks> is the number
# of hooks the demo shows, one line a row of the plug-in's table.
set(kDownloadAgain "It is damaged or not an address library: download the address library for … again.")
set(kGetTheFile "Get …, the address library for game version … (… build), from its page on Nexus Mods, and put it into ….")
set(cases
  "healthy start|log|Game files now go to … (<hooks> call sites redirected)"
  "missing-address-library|box|Failed to find address library file:|${kGetTheFile}"
  "address-library-cut-short|box|Failed to locate an appropriate address library with the path: …|${kDownloadAgain}|The file holds …"
  "address-library-noise|box|Unsupported address library format: …|${kDownloadAgain}"
  "address-library-for-another-version|box|Address library version mismatch. Read-in: …|Get the address library for … in its place."
  "started-from-another-folder|box|Failed to find address library file:|Start the game in its own folder: set the shortcut's or mod manager's Start in to …|The game was started in … and not in its own folder …"
  "folder-not-writable|box|The game's folder cannot be written to: …|Move the game to a folder you can write to, for example C:\\Games\\Starfield, or remove the plug-in to keep these files in Documents\\My Games\\Starfield."
  "folder-too-long|box|The game's folder is too long for the game: …|Move the game to a folder with a shorter path, for example C:\\Games\\Starfield."
  "saves-left-in-documents|log|Saves from before the plug-in stay in …")

# A function, not a macro: a macro's arguments are read again as CMake code,
# and the backslashes of a Windows path in a failure would be taken for escapes.
set(failures "")
function(fail text)
  string(APPEND failures "  ${text}\n")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Semicolons would split CMake's lists.
function(plain out text)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "\r" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/TextMarks.cmake)
file(READ ${README} readme)
readme_bold_quotes("${readme}" quoted quoted_lines)

# A README text as a pattern: "…" stands for what the plug-in fills in.
function(pattern_of out text)
  foreach(special "\\" "." "+" "?" "*" "(" ")" "[" "]" "^" "$" "|")
    string(REPLACE "${special}" "\\${special}" text "${text}")
  endforeach()
  string(REPLACE "…" ".*" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Runs a Windows program under Wine in `folder` (wine-run itself makes a start
# once more that Wine failed, and passes on that start's stdout alone).
function(run_under_wine out_output out_code folder)
  execute_process(COMMAND ${WINE_RUN} ${ARGN}
    WORKING_DIRECTORY ${folder}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE code)
  plain(output "${output}${errors}")
  set(${out_output} "${output}" PARENT_SCOPE)
  set(${out_code} "${code}" PARENT_SCOPE)
endfunction()

function(run_game out_output out_code)
  run_under_wine(output code ${WORK}/Starfield simulated_game.exe ${ARGN})
  set(${out_output} "${output}" PARENT_SCOPE)
  set(${out_code} "${code}" PARENT_SCOPE)
endfunction()

# Twice: a second install over the first, then every start in that one folder.
file(MAKE_DIRECTORY ${WORK})
foreach(round 1 2)
  run_under_wine(output code ${WORK} ${GAME} --install ${PLUGIN} ${WORK}/Starfield)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "install ${round} ended with ${code}:\n${output}")
  endif()
endforeach()

# Every text that some case's box shows: a box may hold only its own case's.
set(box_texts "")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 1 shown)
  if(shown STREQUAL "box")
    list(SUBLIST fields 2 -1 texts)
    list(APPEND box_texts ${texts})
  endif()
endforeach()
list(REMOVE_DUPLICATES box_texts)

run_game(listed code --list)
string(REGEX REPLACE " [^\n]*" "" listed "${listed}")
string(REPLACE "\n" ";" listed "${listed}")
list(REMOVE_ITEM listed "")
set(checked "")
set(shown_places "")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 shown)
  list(GET fields 2 first)
  set(last "")
  set(later "")
  list(LENGTH fields field_count)
  if(field_count GREATER 3)
    list(GET fields 3 last)
  endif()
  if(field_count GREATER 4)
    list(SUBLIST fields 4 -1 later)
  endif()
  list(APPEND checked ${name})

  if(name STREQUAL "healthy start")
    run_game(output code)
    string(REGEX MATCH "\nAfter message type 0[^\n]*:\n(  hook [0-9]+ \\([^\n]*\n)+" installed "${output}")
    string(REGEX MATCHALL "\n  hook " hook_lines "${installed}")
    list(LENGTH hook_lines hook_count)
    string(REPLACE "<hooks>" "${hook_count}" first "${first}")
    list(TRANSFORM fields REPLACE "<hooks>" "${hook_count}")
  else()
    run_game(output code ${name})
  endif()

  foreach(text ${first} ${last} ${later})
    swap_marks(protect "${text}" marked)
    if(NOT marked IN_LIST quoted)
      fail("${name}: the README quotes no **\"${text}\"**")
    endif()
  endforeach()

  string(FIND "${output}" "\nThe plug-in shows a message box:\n" box_at)
  if(shown STREQUAL "box")
    if(box_at EQUAL -1 OR NOT code EQUAL 1)
      fail("${name}: no message box, or not exit code 1 (${code})")
      continue()
    endif()
    # Caption, rule, then the text's lines up to [OK].
    string(SUBSTRING "${output}" ${box_at} -1 box)
    string(REGEX MATCH "box:\n  [^\n]*\n  -+\n(.*)\n  \\[OK\\]" box "${box}")
    string(REGEX REPLACE "(^|\n)  " "\\1" box "${CMAKE_MATCH_1}")
    string(REGEX MATCH "^[^ ]+\\([0-9]+\\):" place "${box}")
    list(APPEND shown_places "${place}")
    string(REGEX MATCH "^[^\n]*" first_line "${box}")
    string(REGEX REPLACE "^[^ ]+\\([0-9]+\\): " "" first_line "${first_line}")
    string(STRIP "${first_line}" first_line)
    string(REGEX REPLACE "^[^ ]+\\([0-9]+\\): " "" box "${box}")
    # What to do about this box's cause: its last line, whole.
    string(REGEX MATCH "[^\n]*$" last_line "${box}")
    pattern_of(expected "${last}")
    if(NOT last_line MATCHES "^${expected}$")
      fail("${name}: the box's last line \"${last_line}\" is not the README's **\"${last}\"**")
    endif()
    string(REPLACE "\n" " " box "${box}")
    pattern_of(expected "${first}")
    set(in_order "^${expected}")
    string(REGEX MATCH "${in_order}" matched "${box}")
    string(LENGTH "${matched}" matched_length)
    string(LENGTH "${first_line}" line_length)
    if(matched_length LESS line_length)
      fail("${name}: the box's first line \"${first_line}\" is not the README's **\"${first}\"**")
    endif()
    # The whole box: the case's texts in their order, and no other case's.
    foreach(text ${later})
      pattern_of(expected "${text}")
      string(APPEND in_order ".*${expected}")
      if(NOT box MATCHES "${in_order}")
        fail("${name}: the box \"${box}\" lacks the README's **\"${text}\"** after its earlier texts")
      endif()
    endforeach()
    foreach(text IN LISTS box_texts)
      pattern_of(expected "${text}")
      if(NOT text IN_LIST fields AND box MATCHES "${expected}")
        fail("${name}: the box \"${box}\" holds the README's **\"${text}\"**, a text of another case")
      endif()
    endforeach()
  else()
    if(NOT box_at EQUAL -1 OR NOT code EQUAL 0)
      fail("${name}: a message box, or not exit code 0 (${code}):\n${output}")
      continue()
    endif()
    pattern_of(expected "${first}")
    if(NOT output MATCHES "\n  \\[[0-9:.]+\\] \\[ *[0-9]+ *\\] \\[[A-Z]\\] ${expected}")
      fail("${name}: no log line is the README's **\"${first}\"**:\n${output}")
    endif()
  endif()
endforeach()

# The places in the code that the README gives as examples of a box's start,
# like `REL/ID.cpp(159):`, are places that a box of the demo shows.
string(REGEX MATCHALL "`[A-Za-z/]+\\.[a-z]+\\([0-9]+\\):`" example_places "${readme}")
foreach(example IN LISTS example_places)
  string(REPLACE "`" "" example "${example}")
  if(NOT example IN_LIST shown_places)
    list(JOIN shown_places ", " shown)
    fail("the README's example place ${example} starts no box of the demo (they start with ${shown})")
  endif()
endforeach()

foreach(name IN LISTS listed)
  if(NOT name IN_LIST checked)
    fail("${name}: a case of the demo that this check does not know")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "The demo does not show what the README says:\n${failures}")
endif()
list(LENGTH checked count)
message(STATUS "The demo's healthy start and its cases show the README's texts (${count} starts).")
