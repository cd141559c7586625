# Guest programs: C for the PSP's processor, compiled with clang and lld, made into PSP modules by
# tessara-mkmodule and into bootable disc images with tessara-mksfo and xorriso.
#
#   add_guest_module(NAME SOURCES ... [EXECUTABLE] [OUTPUT_VARIABLE var])
#     builds ${CMAKE_BINARY_DIR}/guest/NAME.prx (or NAME.elf, an executable at 0x08804000, with
#     EXECUTABLE) as the target NAME; the path goes to var (default NAME_MODULE).
#   add_guest_disc(NAME SOURCES ... [FILES ...] [DISC_ID id] [TITLE text] [OUTPUT path])
#     builds the module and ${CMAKE_BINARY_DIR}/guest/NAME.iso (or OUTPUT) holding
#     PSP_GAME/PARAM.SFO, PSP_GAME/SYSDIR/BOOT.BIN and the FILES, each "DISC/PATH=host/file" or a
#     host file that goes to PSP_GAME/USRDIR/; the path goes to NAME_DISC.
#   add_guest_native(NAME SOURCES ...)
#     the same C built as a host program whose output functions print to standard output, for
#     comparing a guest program's results with the host's.
option(TESSARA_GUEST "Build the guest programs and the demo disc (needs clang, lld, xorriso)" ON)

set(TESSARA_GUEST_DIR ${CMAKE_BINARY_DIR}/guest)
set(TESSARA_GUEST_RUNTIME_DIR ${TESSARA_GUEST_DIR}/runtime)
set(TESSARA_GUEST_LOAD_ADDRESS 0x08804000)

if(TESSARA_GUEST)
  find_program(TESSARA_GUEST_CC NAMES clang-14 clang REQUIRED)
  find_program(TESSARA_GUEST_LD NAMES ld.lld-14 ld.lld REQUIRED)
  find_program(TESSARA_GUEST_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
  find_program(TESSARA_XORRISO NAMES xorriso REQUIRED)
endif()

# MIPS II is the newest plain MIPS without instructions the PSP lacks (mul, movz.s, teq); the
# Allegrex's own instructions come from guest/runtime/allegrex.h. The guest has no doubles.
set(TESSARA_GUEST_CFLAGS
  --target=mipsel-unknown-none-elf -march=mips2 -mabi=32 -msingle-float -mfp32 -mno-abicalls
  -fno-pic -G0 -mno-check-zero-division -ffreestanding -nostdlib -O2
  -fno-asynchronous-unwind-tables -std=gnu11 -Wall -Wextra -Werror -I${CMAKE_SOURCE_DIR})

# tessara_guest_objects(out_var dir sources...): one object per source, in dir.
function(tessara_guest_objects out_var dir)
  set(objects)
  foreach(source ${ARGN})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(name ${source} NAME)
    set(object ${dir}/${name}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${TESSARA_GUEST_CC} ${TESSARA_GUEST_CFLAGS} ${TESSARA_GUEST_EXTRA_CFLAGS}
              -MD -MF ${object}.d -c ${path} -o ${object}
      DEPENDS ${path}
      DEPFILE ${object}.d
      COMMENT "Compiling guest ${name}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()

# The runtime: start-up object plus an archive, so each module takes only the members it uses.
function(tessara_guest_runtime)
  if(NOT TESSARA_GUEST)
    return()
  endif()
  set(src ${CMAKE_SOURCE_DIR}/guest/runtime)
  set(dir ${TESSARA_GUEST_RUNTIME_DIR})
  # One generated source per import of imports.list.
  set(import_sources)
  file(STRINGS ${src}/imports.list lines REGEX "^[A-Za-z]")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src}/imports.list)
  foreach(line ${lines})
    string(REGEX MATCH "^([A-Za-z0-9_]+) +([A-Za-z0-9_]+) +([0-4])$" ok "${line}")
    if(NOT ok)
      message(FATAL_ERROR "guest/runtime/imports.list: bad line \"${line}\"")
    endif()
    if(CMAKE_MATCH_3 EQUAL 0)
      set(text "PSP_IMPORT(${CMAKE_MATCH_1}, ${CMAKE_MATCH_2})\n")
    else()
      set(text "PSP_IMPORT_STACK(${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3})\n")
    endif()
    set(file ${dir}/imports/${CMAKE_MATCH_2}.c)
    file(CONFIGURE OUTPUT ${file} CONTENT "#include \"guest/runtime/imports.h\"\n${text}" @ONLY)
    list(APPEND import_sources ${file})
  endforeach()

  set(TESSARA_GUEST_EXTRA_CFLAGS -fno-builtin)
  tessara_guest_objects(objects ${dir}/objects
    ${src}/format.c ${src}/output.c ${src}/start.c ${src}/string.c ${src}/libgcc.c
    ${import_sources})
  tessara_guest_objects(crt0 ${dir} ${src}/crt0.S)
  set(archive ${dir}/libtessara_guest.a)
  add_custom_command(
    OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
    COMMAND ${TESSARA_GUEST_AR} rcs ${archive} ${objects}
    DEPENDS ${objects}
    COMMENT "Archiving the guest runtime"
    VERBATIM)
  add_custom_target(tessara_guest_runtime DEPENDS ${archive} ${crt0})
endfunction()

function(tessara_guest_link name executable out_var)
  set(dir ${TESSARA_GUEST_DIR}/${name}.dir)
  tessara_guest_objects(objects ${dir} ${ARGN})
  set(runtime ${TESSARA_GUEST_RUNTIME_DIR}/crt0.S.o ${TESSARA_GUEST_RUNTIME_DIR}/libtessara_guest.a)
  if(executable)
    set(base ${TESSARA_GUEST_LOAD_ADDRESS})
    set(output ${TESSARA_GUEST_DIR}/${name}.elf)
    set(kind --exec)
  else()
    set(base 0)
    set(output ${TESSARA_GUEST_DIR}/${name}.prx)
    set(kind)
  endif()
  string(SUBSTRING "${name}" 0 27 module_name)
  set(linked ${dir}/linked.elf)
  set(script ${CMAKE_SOURCE_DIR}/guest/runtime/link.ld)
  add_custom_command(
    OUTPUT ${linked}
    COMMAND ${TESSARA_GUEST_LD} -T ${script} --emit-relocs --defsym=__tessara_base=${base}
            -o ${linked} ${objects} ${runtime}
    DEPENDS ${objects} ${runtime} ${script} tessara_guest_runtime
    COMMENT "Linking guest ${name}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${output}
    COMMAND tessara-mkmodule ${kind} --name ${module_name} ${linked} ${output}
    DEPENDS ${linked} tessara-mkmodule
    COMMENT "Making guest module ${name}"
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()

function(add_guest_module name)
  cmake_parse_arguments(G "EXECUTABLE" "OUTPUT_VARIABLE" "SOURCES" ${ARGN})
  if(NOT G_OUTPUT_VARIABLE)
    set(G_OUTPUT_VARIABLE ${name}_MODULE)
  endif()
  if(NOT TESSARA_GUEST)
    return()
  endif()
  tessara_guest_link(${name} "${G_EXECUTABLE}" output ${G_SOURCES})
  add_custom_target(${name} ALL DEPENDS ${output})
  set_property(TARGET ${name} PROPERTY TESSARA_GUEST_OUTPUT ${output})
  set_property(GLOBAL APPEND PROPERTY TESSARA_GUEST_MODULES ${output})
  set_property(GLOBAL APPEND PROPERTY TESSARA_GUEST_TARGETS ${name})
  set(${G_OUTPUT_VARIABLE} ${output} PARENT_SCOPE)
endfunction()

function(add_guest_disc name)
  cmake_parse_arguments(G "" "DISC_ID;TITLE;OUTPUT" "SOURCES;FILES" ${ARGN})
  if(NOT G_DISC_ID)
    set(G_DISC_ID TPRT00001)
  endif()
  if(NOT G_TITLE)
    set(G_TITLE "Tessara guest test ${name}")
  endif()
  if(NOT G_OUTPUT)
    set(G_OUTPUT ${TESSARA_GUEST_DIR}/${name}.iso)
  endif()
  # The tested release's id would make the boot take a test disc for the real game.
  if(G_DISC_ID STREQUAL "UCXS07310")
    message(FATAL_ERROR "add_guest_disc(${name}): UCXS07310 is the game's own disc id")
  endif()
  set(${name}_DISC ${G_OUTPUT} PARENT_SCOPE)
  if(NOT TESSARA_GUEST)
    return()
  endif()
  tessara_guest_link(${name} FALSE module ${G_SOURCES})
  set_property(GLOBAL APPEND PROPERTY TESSARA_GUEST_MODULES ${module})
  set(sfo ${TESSARA_GUEST_DIR}/${name}.dir/PARAM.SFO)
  add_custom_command(
    OUTPUT ${sfo}
    COMMAND tessara-mksfo --disc-id ${G_DISC_ID} --title ${G_TITLE} ${sfo}
    DEPENDS tessara-mksfo
    COMMENT "Writing PARAM.SFO of ${name}"
    VERBATIM)

  # xorriso graft points are DISC=HOST; a '=' or '\' in the host path is escaped.
  set(grafts /PSP_GAME/PARAM.SFO=${sfo} /PSP_GAME/SYSDIR/BOOT.BIN=${module})
  set(extra_files)
  foreach(item ${G_FILES})
    if(item MATCHES "^([A-Za-z0-9_./-]+)=(.+)$")
      set(disc_path ${CMAKE_MATCH_1})
      set(host ${CMAKE_MATCH_2})
    else()
      set(host ${item})
      get_filename_component(file_name ${item} NAME)
      set(disc_path PSP_GAME/USRDIR/${file_name})
    endif()
    if(disc_path MATCHES "(^|/)\\.\\.?(/|$)|^/|//|[=\\\\]")
      message(FATAL_ERROR "add_guest_disc(${name}): bad disc path \"${disc_path}\"")
    endif()
    get_filename_component(host ${host} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "\\" "\\\\" escaped "${host}")
    string(REPLACE "=" "\\=" escaped "${escaped}")
    list(APPEND grafts /${disc_path}=${escaped})
    list(APPEND extra_files ${host})
  endforeach()
  add_custom_command(
    OUTPUT ${G_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${G_OUTPUT}
    COMMAND ${TESSARA_XORRISO} -as mkisofs -quiet --norock -iso-level 2 -V ${G_DISC_ID}
            -o ${G_OUTPUT} -graft-points ${grafts}
    DEPENDS ${sfo} ${module} ${extra_files}
    COMMENT "Writing disc image ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${G_OUTPUT})
  set_property(TARGET ${name} PROPERTY TESSARA_GUEST_OUTPUT ${G_OUTPUT})
  set_property(GLOBAL APPEND PROPERTY TESSARA_GUEST_DISCS ${G_OUTPUT})
  set_property(GLOBAL APPEND PROPERTY TESSARA_GUEST_TARGETS ${name})
endfunction()

function(add_guest_native name)
  cmake_parse_arguments(G "" "" "SOURCES" ${ARGN})
  add_executable(${name} ${G_SOURCES})
  target_link_libraries(${name} PRIVATE tessara_guest_native)
endfunction()
