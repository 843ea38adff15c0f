# What `cmake --install` gives a program that uses the library: the header,
# the shared and the static library, a CMake package (find_package(Thermpal
# CONFIG): Thermpal::thermpal, Thermpal::thermpal-static) and thermpal.pc for
# pkg-config. On Windows also thermpal.def and thermpal.lib, the import
# library for Visual Studio's linker, which dlltool makes from the .def.
#
# Components: "library" (the DLL or .so, header, import libraries, .def,
# CMake package and thermpal.pc, all of which the release ZIP holds) and
# "static" (the static library, which it doesn't; the package declares its
# target where it finds it installed).
if(NOT TARGET thermpal)
  return()
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(thermpal_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Thermpal)
set(thermpal_static_file ${CMAKE_STATIC_LIBRARY_PREFIX}thermpal${CMAKE_STATIC_LIBRARY_SUFFIX})
set(thermpal_header ${PROJECT_SOURCE_DIR}/include/thermpal/thermpal.h)

if(WIN32)
  # The DLL exports the names the .def lists, no others.
  target_sources(thermpal PRIVATE ${CMAKE_CURRENT_LIST_DIR}/thermpal.def)
  find_program(THERMPAL_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool dlltool
               DOC "dlltool, which makes thermpal.lib from thermpal.def")
  if(NOT THERMPAL_DLLTOOL)
    message(FATAL_ERROR "dlltool not found (Debian: binutils-mingw-w64-x86-64)")
  endif()
  # The import library for Visual Studio's linker, made from the .def alone.
  # Reproducible: dlltool names its objects after --temp-prefix (else after
  # its process id) and its symbols after the output's name as given, so
  # that is given without a folder.
  set(thermpal_msvc_import ${CMAKE_BINARY_DIR}/lib/thermpal.lib)
  add_custom_command(
    OUTPUT ${thermpal_msvc_import}
    COMMAND ${THERMPAL_DLLTOOL} --machine i386:x86-64 --input-def
            ${CMAKE_CURRENT_LIST_DIR}/thermpal.def --dllname thermpal.dll
            --output-lib thermpal.lib --temp-prefix thermpal-import
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/thermpal.def
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    COMMENT "Making thermpal.lib for Visual Studio's linker"
    VERBATIM)
  add_custom_target(thermpal-msvc-import ALL DEPENDS ${thermpal_msvc_import})
  set_target_properties(thermpal PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  install(FILES ${thermpal_msvc_import} ${CMAKE_CURRENT_LIST_DIR}/thermpal.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
endif()

# Inside the build the header comes from the sources; installed, from the
# prefix (INCLUDES DESTINATION below).
get_target_property(thermpal_build_includes thermpal INTERFACE_INCLUDE_DIRECTORIES)
set_property(TARGET thermpal PROPERTY INTERFACE_INCLUDE_DIRECTORIES
             "$<BUILD_INTERFACE:${thermpal_build_includes}>")
install(TARGETS thermpal EXPORT ThermpalTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
        NAMELINK_COMPONENT library
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${thermpal_header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/thermpal
        COMPONENT library)
if(NOT WIN32)
  # The library installed is stripped of what a program linking it does
  # not need (the build's own keeps its debug information, which the ABI
  # check reads). The DLL is linked stripped in the release build already,
  # and the ZIP holds the very file built.
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-unneeded
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:thermpal>\"
    COMMAND_ERROR_IS_FATAL ANY)" COMPONENT library)
  # The same for the wheel (target thermpal-release): a stripped copy in
  # lib/release/, beside the build's own.
  set(THERMPAL_RELEASE_LIBRARY
      ${CMAKE_BINARY_DIR}/lib/release/libthermpal.so.${PROJECT_VERSION_MAJOR}
      CACHE INTERNAL "The stripped copy of the shared library that is shipped")
  add_custom_command(
    OUTPUT ${THERMPAL_RELEASE_LIBRARY}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib/release
    COMMAND ${CMAKE_OBJCOPY} --strip-unneeded $<TARGET_FILE:thermpal> ${THERMPAL_RELEASE_LIBRARY}
    DEPENDS thermpal
    COMMENT "Stripping a copy of libthermpal for the wheel"
    VERBATIM)
  add_custom_target(thermpal-release ALL DEPENDS ${THERMPAL_RELEASE_LIBRARY})
endif()
install(EXPORT ThermpalTargets NAMESPACE Thermpal:: DESTINATION ${thermpal_cmake_dir}
        COMPONENT library)
if(TARGET thermpal-static)
  # The archive must stand alone: the OS layer's objects go into it too
  # (the core's are there already). Its imported target is declared in
  # ThermpalConfig.cmake, as the build's own link of it names targets that
  # are not installed.
  target_sources(thermpal-static PRIVATE $<TARGET_OBJECTS:platform-layer>)
  if(TARGET deflate-objects)
    # libdeflate as built for Windows, from its source: inside the archive
    # too.
    target_sources(thermpal-static PRIVATE $<TARGET_OBJECTS:deflate-objects>)
  endif()
  install(FILES $<TARGET_FILE:thermpal-static> DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT static)
  # What the archive needs from the system when a program links it: C++'s
  # runtime (a C program's link lacks it), the maths and dl libraries, and
  # libdeflate where it is the system's.
  set(thermpal_static_links stdc++ m ${CMAKE_DL_LIBS})
  if(NOT TARGET deflate-objects)
    list(APPEND thermpal_static_links deflate)
  endif()
endif()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ThermpalConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ThermpalConfig.cmake INSTALL_DESTINATION ${thermpal_cmake_dir})
# 1.x programs run with any later 1.x library (docs/library.md).
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ThermpalConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ThermpalConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/ThermpalConfigVersion.cmake
        DESTINATION ${thermpal_cmake_dir} COMPONENT library)

# thermpal.pc finds its prefix from where it lies (${pcfiledir}), so an
# installed tree or the ZIP's folder can be moved.
file(RELATIVE_PATH thermpal_pc_to_prefix
     /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" thermpal_pc_to_prefix "${thermpal_pc_to_prefix}")
# A static link also needs what the archive uses: C++'s runtime, the maths
# library, and libdeflate where it is the system's.
set(thermpal_pc_libs_private "-lstdc++ -lm")
if(NOT TARGET deflate-objects)
  string(APPEND thermpal_pc_libs_private " -ldeflate")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/thermpal.pc.in ${CMAKE_CURRENT_BINARY_DIR}/thermpal.pc
               @ONLY NEWLINE_STYLE UNIX)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/thermpal.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)
