# Run by CPack on the package's staging tree, after the install and before
# the package is made: strips the programs as Debian does (no symbols, no
# .comment or .note sections) and adds what only the package installs: the
# systemd units of the telnet port and of the daily upkeep, the logrotate
# file under /etc, and the lintian overrides.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(src "${CPACK_NIGHTFANG_SOURCE_DIR}")
file(GLOB programs "${root}/usr/games/*")
foreach(program ${programs})
  execute_process(
    COMMAND "${CPACK_NIGHTFANG_STRIP}" --remove-section=.comment --remove-section=.note
            --strip-unneeded "${program}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip ${program}")
  endif()
endforeach()

function(stage from to name mode)
  file(MAKE_DIRECTORY "${root}/${to}")
  file(COPY_FILE "${src}/${from}" "${root}/${to}/${name}")
  file(CHMOD "${root}/${to}/${name}" PERMISSIONS ${mode})
endfunction()
set(rw OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
stage(docs/examples/nightfang.socket lib/systemd/system nightfang.socket "${rw}")
stage(docs/examples/nightfang@.service lib/systemd/system nightfang@.service "${rw}")
stage(docs/examples/nightfang-daily.timer lib/systemd/system nightfang-daily.timer "${rw}")
stage(docs/examples/nightfang-daily.service lib/systemd/system nightfang-daily.service "${rw}")
stage(docs/examples/nightfang.logrotate etc/logrotate.d nightfang "${rw}")
stage(docs/debian/lintian-overrides usr/share/lintian/overrides nightfang "${rw}")
