# lv_stage_bundle(TARGET <program> BUNDLE <dir>/<Name>.app IDENTIFIER <id>
#                 [VERSION <v>] [INFO <key> <text> ...])
# Stages a program as a bundle: <Name>.app/Contents/Info.plist (CFBundleIdentifier,
# CFBundleVersion, CFBundleExecutable and the extra text keys),
# Contents/MacOS/<program> (copied after each build) and Contents/Resources.
function(lv_stage_bundle)
  cmake_parse_arguments(B "" "TARGET;BUNDLE;IDENTIFIER;VERSION" "INFO" ${ARGN})
  if(NOT B_VERSION)
    set(B_VERSION "1")
  endif()
  set(extra "")
  list(LENGTH B_INFO info_length)
  if(info_length GREATER 0)
    math(EXPR last "${info_length} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET B_INFO ${i} key)
      list(GET B_INFO ${j} value)
      string(APPEND extra "  <key>${key}</key>\n  <string>${value}</string>\n")
    endforeach()
  endif()
  file(GENERATE OUTPUT "${B_BUNDLE}/Contents/Info.plist" CONTENT
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
<dict>
  <key>CFBundleIdentifier</key>
  <string>${B_IDENTIFIER}</string>
  <key>CFBundleVersion</key>
  <string>${B_VERSION}</string>
  <key>CFBundleExecutable</key>
  <string>$<TARGET_FILE_NAME:${B_TARGET}></string>
${extra}</dict>
</plist>
")
  add_custom_command(TARGET ${B_TARGET} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${B_BUNDLE}/Contents/MacOS" "${B_BUNDLE}/Contents/Resources"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${B_TARGET}>" "${B_BUNDLE}/Contents/MacOS/$<TARGET_FILE_NAME:${B_TARGET}>"
    VERBATIM)
endfunction()
