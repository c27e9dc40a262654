# The Debian package of a workstation (scripts/package; checked by the test "pacote").
#   /usr/lib/<pkg>/          kalda-host, line-sim, the module and the PLC library, together: the
#                            host loads the others from its own (resolved) folder
#   /usr/bin/                links to kalda-host and line-sim
#   /usr/share/<pkg>/db/     the ERP schema, the demo plant and db/apply
#   /usr/share/doc/<pkg>/    README, the settings' reference, copyright, changelog
#   /etc/<pkg>/              the settings file, every key commented out
include(GNUInstallDirs)

# A private folder: not the multiarch library folder, nothing else links these. CPack still
# adds ldconfig to postinst/postrm for shared objects below /usr/lib (lintian's only warning,
# maintscript-calls-ldconfig; harmless: ldconfig does not look into this folder).
set(PA_PASTA_LIB lib/${PA_PACOTE})
set(PA_PASTA_DADOS ${CMAKE_INSTALL_DATADIR}/${PA_PACOTE})
set(PA_PASTA_DOC ${CMAKE_INSTALL_DATADIR}/doc/${PA_PACOTE})
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The package is made from targets built beforehand (scripts/package, or the test build):
# packaging does not rebuild everything.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS kalda-host line-sim RUNTIME DESTINATION ${PA_PASTA_LIB})
install(TARGETS ProducaoAutomatizada WTClient LIBRARY DESTINATION ${PA_PASTA_LIB}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(programa kalda-host line-sim)
    install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
                  file(CREATE_LINK ../${PA_PASTA_LIB}/${programa}
                       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${programa}\" SYMBOLIC)")
endforeach()

install(PROGRAMS ${CMAKE_SOURCE_DIR}/db/apply DESTINATION ${PA_PASTA_DADOS}/db)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/db/erp ${CMAKE_SOURCE_DIR}/db/demo DESTINATION ${PA_PASTA_DADOS}/db
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The Debian changelog, compressed as the policy wants (no time stamp in the gzip header).
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/pacote)
execute_process(COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/pacote/changelog.gz RESULT_VARIABLE gzip_rc)
if(NOT gzip_rc EQUAL 0)
    message(FATAL_ERROR "gzip of packaging/changelog failed")
endif()
foreach(pagina kalda-host.1 line-sim.1)
    execute_process(COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/${pagina}
                    OUTPUT_FILE ${CMAKE_BINARY_DIR}/pacote/${pagina}.gz)
    install(FILES ${CMAKE_BINARY_DIR}/pacote/${pagina}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
             ${CMAKE_SOURCE_DIR}/packaging/kalda-host.1 ${CMAKE_SOURCE_DIR}/packaging/line-sim.1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/CONFIGURACOES.md
              ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/pacote/changelog.gz
        DESTINATION ${PA_PASTA_DOC})
install(FILES ${CMAKE_SOURCE_DIR}/tools/line-sim/README.md DESTINATION ${PA_PASTA_DOC} RENAME line-sim.md)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${PA_PACOTE}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/ProducaoAutomatizada.ini DESTINATION ${PA_PASTA_CONFIGURACAO_SISTEMA})
file(WRITE ${CMAKE_BINARY_DIR}/pacote/conffiles "${PA_PASTA_CONFIGURACAO_SISTEMA}/ProducaoAutomatizada.ini\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PA_PACOTE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Installed under a staging DESTDIR, so that /etc lands in the package, not on this machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Desenvolvimento da estação <estacao@producao-automatizada.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "automated production station of a boxing line")
set(CPACK_PACKAGE_DESCRIPTION
    "The station takes every box at the end of a boxing line (from a PLC over\n"
    "Modbus TCP, or a serial barcode reader and a scale), checks it against the\n"
    "ERP database, records it, prints its label and logs every outcome.\n"
    "It holds the station module loaded by the ERP, the kalda-host program that\n"
    "opens it, line-sim (a simulated end of line for commissioning), the ERP\n"
    "schema with a demo plant, and the reference of the station's settings.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Dependencies from the shared libraries actually linked; the plug-ins Qt loads at run time
# (the PostgreSQL and SQLite drivers, the platform plug-ins) are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-psql, libqt6sql6-sqlite, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "postgresql-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/pacote/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/pacote)
include(CPack)
