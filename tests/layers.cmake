# The include rules of the source folders, checked on the sources as they are now:
#   core (tilo, platform, bridge, processes) and cli: no Widgets header, nothing of shell/,
#     pages/ or app/;
#   platform: nothing of ours outside platform/;
#   shell: nothing of pages/ or app/;
#   pages: nothing of app/.
# cmake -DSOURCE_DIR=src -DWIDGETS_DIR=<Qt's QtWidgets include folder> -P layers.cmake
# prints every include that breaks a rule and fails when there is one.
# With -DSELF_TEST=ON it checks itself on a small tree with known faults.

cmake_minimum_required(VERSION 3.25)

# Appends "file: #include ... (rule)" to `out` for every include of `file` that breaks a rule.
function(tlv_check_file root file widgets_dir out)
    file(RELATIVE_PATH rel "${root}" "${file}")
    string(REGEX MATCH "^[^/]+" layer "${rel}")
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    set(found "")
    foreach(line IN LISTS lines)
        string(REGEX MATCH "[<\"]([^>\"]+)[>\"]" _ "${line}")
        set(target "${CMAKE_MATCH_1}")
        string(REGEX MATCH "^[^/]+" top "${target}")
        set(why "")
        if(line MATCHES "\"")
            # Our own files are included with quotes, from the source root.
            if(layer STREQUAL "platform" AND NOT top STREQUAL "platform")
                set(why "platform includes nothing of ours")
            elseif(layer MATCHES "^(tilo|platform|bridge|processes|cli)$" AND
                   top MATCHES "^(shell|pages|app)$")
                set(why "the core includes no interface file")
            elseif(layer STREQUAL "shell" AND top MATCHES "^(pages|app)$")
                set(why "shell includes neither pages nor app")
            elseif(layer STREQUAL "pages" AND top STREQUAL "app")
                set(why "pages include nothing of app")
            endif()
        elseif(layer MATCHES "^(tilo|platform|bridge|processes|cli)$")
            # A few Widgets headers only forward to Gui (qaction.h): those are not Widgets.
            if(top STREQUAL "QtWidgets" OR
               (NOT target MATCHES "/" AND EXISTS "${widgets_dir}/${target}" AND
                NOT EXISTS "${widgets_dir}/../QtGui/${target}"))
                set(why "the core includes no Widgets header")
            endif()
        endif()
        if(why)
            string(STRIP "${line}" shown)
            list(APPEND found "${rel}: ${shown} (${why})")
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(tlv_check_tree root widgets_dir out)
    file(GLOB_RECURSE files "${root}/*.h" "${root}/*.cpp")
    list(SORT files)
    set(all "")
    foreach(f IN LISTS files)
        tlv_check_file("${root}" "${f}" "${widgets_dir}" found)
        list(APPEND all ${found})
    endforeach()
    set(${out} "${all}" PARENT_SCOPE)
endfunction()

if(NOT WIDGETS_DIR OR NOT EXISTS "${WIDGETS_DIR}/QWidget")
    message(FATAL_ERROR "WIDGETS_DIR must be Qt's QtWidgets include folder (got '${WIDGETS_DIR}')")
endif()

if(SELF_TEST)
    set(root "${CMAKE_CURRENT_BINARY_DIR}/layers_self_test")
    file(REMOVE_RECURSE "${root}")
    file(WRITE "${root}/tilo/a.cpp"
        "#include \"tilo/log.h\"\n#include \"platform/paths.h\"\n#include <QString>\n#include <qaction.h>\n"
        "#include <QPushButton>\n#include <QtWidgets/QLabel>\n#include \"shell/tlv.h\"\n")
    file(WRITE "${root}/processes/b.h" "#pragma once\n  #  include \"pages/x.h\"\n#include <vector>\n")
    file(WRITE "${root}/platform/c.cpp"
        "#include \"platform/c.h\"\n#include \"tilo/constants.h\"\n#include <QDir>\n")
    file(WRITE "${root}/shell/d.cpp"
        "#include \"shell/d.h\"\n#include \"tilo/log.h\"\n#include <QWidget>\n"
        "#include \"pages/lut_page.h\"\n#include \"app/main_window.h\"\n")
    file(WRITE "${root}/pages/e.cpp"
        "#include \"shell/forms.h\"\n#include \"processes/lut.h\"\n#include \"app/main_window.h\"\n")
    file(WRITE "${root}/app/f.cpp" "#include \"pages/lut_page.h\"\n#include \"shell/tlv.h\"\n")
    file(WRITE "${root}/cli/g.cpp" "#include \"tilo/log.h\"\n#include <QDialog>\n")
    tlv_check_tree("${root}" "${WIDGETS_DIR}" found)
    file(REMOVE_RECURSE "${root}")
    # app/f.cpp is missing on purpose: app may include every layer.
    set(expected
        "cli/g.cpp: #include <QDialog> (the core includes no Widgets header)"
        "pages/e.cpp: #include \"app/main_window.h\" (pages include nothing of app)"
        "platform/c.cpp: #include \"tilo/constants.h\" (platform includes nothing of ours)"
        "processes/b.h: #  include \"pages/x.h\" (the core includes no interface file)"
        "shell/d.cpp: #include \"pages/lut_page.h\" (shell includes neither pages nor app)"
        "shell/d.cpp: #include \"app/main_window.h\" (shell includes neither pages nor app)"
        "tilo/a.cpp: #include <QPushButton> (the core includes no Widgets header)"
        "tilo/a.cpp: #include <QtWidgets/QLabel> (the core includes no Widgets header)"
        "tilo/a.cpp: #include \"shell/tlv.h\" (the core includes no interface file)")
    if(NOT found STREQUAL expected)
        string(REPLACE ";" "\n  " f "${found}")
        string(REPLACE ";" "\n  " e "${expected}")
        message(FATAL_ERROR "The layer check found:\n  ${f}\nbut should have found:\n  ${e}")
    endif()
    message(STATUS "The layer check finds each kind of fault and nothing else.")
    return()
endif()

get_filename_component(root "${SOURCE_DIR}" ABSOLUTE)
tlv_check_tree("${root}" "${WIDGETS_DIR}" found)
if(found)
    string(REPLACE ";" "\n  " shown "${found}")
    message(FATAL_ERROR "Includes across the layers:\n  ${shown}")
endif()
message(STATUS "Every include keeps to its layer.")
