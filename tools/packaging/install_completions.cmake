# Run by cmake --install: the zsh and fish completions go where those shells look for them under
# the prefix being installed to. DESTDIR, when set, is put in front by file(INSTALL) itself.
#
#   zsh   under /usr the distribution's vendor-completions; under any other prefix the upstream
#         site-functions, which Debian's zsh reads for /usr/local
#   fish  vendor_completions.d, read under /usr, and under another prefix whenever XDG_DATA_DIRS
#         names its share folder
string(REGEX REPLACE "/+$" "" tovra_prefix "${CMAKE_INSTALL_PREFIX}")
if(tovra_prefix STREQUAL "/usr")
  set(tovra_zsh_dir "${tovra_prefix}/share/zsh/vendor-completions")
else()
  set(tovra_zsh_dir "${tovra_prefix}/share/zsh/site-functions")
endif()
file(INSTALL DESTINATION "${tovra_zsh_dir}" TYPE FILE FILES "${TOVRA_GENERATED_DIR}/_tovra-ctl")
file(INSTALL DESTINATION "${tovra_prefix}/share/fish/vendor_completions.d" TYPE FILE
     FILES "${TOVRA_GENERATED_DIR}/tovra-ctl.fish")
