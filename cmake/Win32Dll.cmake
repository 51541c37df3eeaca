# MD2.dll: the plug-in's Windows identity, added to the md2_plugin target.
# The .def file gives the export table (module name, plain names, ordinals);
# the version resource carries the builder's details from two cache variables.
set(MD2_COMPANY_NAME "velkin_md2 project" CACHE STRING "CompanyName in the version resource of MD2.dll")
set(MD2_LEGAL_COPYRIGHT "Copyright (C) 2026 the velkin_md2 project contributors, MIT License" CACHE STRING
    "LegalCopyright in the version resource of MD2.dll")

# Resource strings double their quotes and escape backslashes.
function(md2_rc_escape out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\"\"" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()
md2_rc_escape(MD2_RC_COMPANY_NAME "${MD2_COMPANY_NAME}")
md2_rc_escape(MD2_RC_LEGAL_COPYRIGHT "${MD2_LEGAL_COPYRIGHT}")
configure_file(${PROJECT_SOURCE_DIR}/plugin/MD2.rc.in ${PROJECT_BINARY_DIR}/plugin/MD2.rc @ONLY)

target_sources(md2_plugin PRIVATE ${PROJECT_SOURCE_DIR}/plugin/MD2.def ${PROJECT_BINARY_DIR}/plugin/MD2.rc)
# The DLL's entry point, apart from the main module (which holds Init and
# GetHash only): it frees the static C++ runtime's exception arena on unload.
target_sources(md2_plugin PRIVATE ${PROJECT_SOURCE_DIR}/plugin/DllMain.cpp)
# No lib prefix, no import library: the host loads the DLL by path.
set_target_properties(md2_plugin PROPERTIES SUFFIX ".dll")
# The shipped DLL carries no symbols (the static runtimes bring debug info).
target_link_options(md2_plugin PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
# NO_SEH: no code in the DLL registers a structured exception handler (on
# i686 that is a store to fs:[0]; GCC unwinds C++ exceptions with DWARF
# tables instead), which the package check verifies in the linked DLL.
target_link_options(md2_plugin PRIVATE LINKER:--no-seh)
