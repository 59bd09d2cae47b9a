# One warning set for every target of the project. A switch over an enum that
# leaves out one of its values fails the build: a new kind of replacement
# (plugin/ReplacementKinds.inc) then names each place that must handle it.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Werror=switch>)
set_target_properties(project_warnings PROPERTIES EXPORT_NAME warnings)
add_library(Quenderil::warnings ALIAS project_warnings)
