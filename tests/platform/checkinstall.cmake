# cmake -DBUILD_DIR=<build tree> -DPREFIX=<empty directory> -P checkinstall.cmake
# Installs the build into PREFIX and checks that the desktop entry and the icons are where a desktop looks
# for them, beside the helper, its bus files and the signing script.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(expected
    share/applications/nimb-admin-repo.desktop
    share/icons/hicolor/scalable/apps/nimb-admin-repo.svg
    share/icons/hicolor/scalable/apps/nimb-admin-alternatives.svg
    share/nimb-admin-repo/nimb-admin-repo-sign.sh
    share/nimb-admin-repo/public-repo-template.service
    share/dbus-1/system.d/org.nimb.adminrepo.conf
    share/dbus-1/system-services/org.nimb.adminrepo.service
    share/polkit-1/actions/org.nimb.adminrepo.policy
    libexec/nimb-admin-repo-helper)
if(HAVE_PROGRAM)
    list(APPEND expected bin/nimb-admin-repo)
endif()
foreach(path ${expected})
    if(NOT EXISTS ${PREFIX}/${path})
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
file(READ ${PREFIX}/share/applications/nimb-admin-repo.desktop entry)
foreach(line "Exec=nimb-admin-repo %F" "MimeType=application/vnd.debian.binary-package;" "Icon=nimb-admin-repo")
    string(FIND "${entry}" "\n${line}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the desktop entry lacks the line ${line}")
    endif()
endforeach()
execute_process(COMMAND desktop-file-validate ${PREFIX}/share/applications/nimb-admin-repo.desktop
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the installed desktop entry does not pass desktop-file-validate")
endif()
