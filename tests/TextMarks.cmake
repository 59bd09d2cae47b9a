# For the README checks: characters that CMake lists or regular expressions
# would read, replaced by ones that no text holds.
string(ASCII 1 kSemicolon)
string(ASCII 2 kOpenBracket)
string(ASCII 3 kCloseBracket)
string(ASCII 5 kEllipsis)
string(ASCII 6 kBackslash)

# Each of these characters, and the one that stands for it.
set(kPlain_0 ";")
set(kMark_0 "${kSemicolon}")
set(kPlain_1 "[")
set(kMark_1 "${kOpenBracket}")
set(kPlain_2 "]")
set(kMark_2 "${kCloseBracket}")
set(kPlain_3 "\\")
set(kMark_3 "${kBackslash}")
set(kPlain_4 "…")
set(kMark_4 "${kEllipsis}")

# protect: the characters by their marks; unprotect: back.
function(swap_marks direction text out_var)
  foreach(index RANGE 4)
    if(direction STREQUAL "protect")
      string(REPLACE "${kPlain_${index}}" "${kMark_${index}}" text "${text}")
    else()
      string(REPLACE "${kMark_${index}}" "${kPlain_${index}}" text "${text}")
    endif()
  endforeach()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()
