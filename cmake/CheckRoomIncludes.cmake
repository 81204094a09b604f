# The rooms of app/ point one way: each room's sources include only the rooms and floors it
# may use. Run as a build step (cmake -DSOURCE_DIR=... -DSTAMP=... -P this file); any
# include against a direction fails the build, naming the file, the include and the rule.
#
# The rooms, lowest first: files uses no other room; widgets uses files; lines and frames
# use widgets and files and never each other; form uses every room. Below app/, every room
# may use platform/; exchange/ is for the rooms that handle commands and their text (files,
# lines, frames, form); the port component serial/ only for lines and form, which own the
# port; of serial/, files may include only the line settings value and its enums, which the
# per-user settings keep (both free of the component).

set(files_may app/files/ exchange/ platform/ serial/LineSettings.h serial/LineEnums.h)
set(widgets_may app/widgets/ app/files/ platform/)
set(lines_may app/lines/ app/widgets/ app/files/ exchange/ serial/ platform/)
set(frames_may app/frames/ app/widgets/ app/files/ exchange/ platform/)
set(form_may app/ exchange/ serial/ platform/)

set(refused "")
foreach(room files widgets lines frames form)
    file(GLOB sources "${SOURCE_DIR}/app/${room}/*.h" "${SOURCE_DIR}/app/${room}/*.cpp")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included
                   "${line}")
            set(allowed FALSE)
            foreach(prefix IN LISTS ${room}_may)
                string(FIND "${included}" "${prefix}" at)
                if(at EQUAL 0)
                    set(allowed TRUE)
                endif()
            endforeach()
            if(NOT allowed)
                file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
                list(JOIN ${room}_may ", " may)
                string(APPEND refused
                       "\n  ${name} includes \"${included}\": ${room}/ may include only ${may}")
            endif()
        endforeach()
    endforeach()
endforeach()

if(refused)
    message(FATAL_ERROR "An include goes against the rooms' directions "
                        "(docs/architecture.md):${refused}")
endif()
file(TOUCH "${STAMP}")
