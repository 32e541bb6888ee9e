# Manual pages (section 1), made at build time by help2man from each
# program's --help and --version, installed gzipped.
find_program(KORA_HELP2MAN help2man)
if(NOT KORA_HELP2MAN)
  message(WARNING "help2man not found: the manual pages are not made")
  return()
endif()

# kora_man_page(NAME "WHAT IT DOES" PROGRAM [DEPENDS ...]): PROGRAM is run with
# --help and --version.
function(kora_man_page name description program)
  set(page ${CMAKE_BINARY_DIR}/man/${name}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${KORA_HELP2MAN} --no-info --section=1 --name=${description} --output=${page}
      ${program}
    COMMAND gzip -9nf ${page}
    DEPENDS ${ARGN}
    COMMENT "Making the manual page ${name}(1)"
    VERBATIM)
  add_custom_target(man_${name} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

kora_man_page(kora "draw a spectrum and fit a continuum polynomial through anchor points"
  $<TARGET_FILE:kora> kora)
kora_man_page(kora-launch "open the kora window on its folder, bringing a spectrum file in"
  ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kora-launch ${PROJECT_SOURCE_DIR}/data/desktop/kora-launch)
if(TARGET kora-import)
  kora_man_page(kora-import "bring a FITS or text spectrum into kora's F.txt"
    $<TARGET_FILE:kora-import> kora-import)
endif()
if(TARGET kora-normalise)
  kora_man_page(kora-normalise "divide a spectrum by the continuum fitted in kora"
    $<TARGET_FILE:kora-normalise> kora-normalise)
endif()
