# Where an installation puts the program's files. The program finds its
# deployment file and its private libraries from its own folder through the
# relative paths below, so an installation unpacked into another root (a test's
# scratch folder, a chroot) reads its own files and never the host's.
include(GNUInstallDirs)

set(MIRA2_INSTALL_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/mira2")
set(MIRA2_INSTALL_CONFIG_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/mira2")
file(RELATIVE_PATH MIRA2_CONFIG_FROM_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}"
     "${MIRA2_INSTALL_CONFIG_DIR}/mira2.conf")
file(RELATIVE_PATH MIRA2_PRIVATE_LIBDIR_FROM_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_PREFIX}/${MIRA2_INSTALL_PRIVATE_LIBDIR}")
# udev reads packaged rules from <prefix>/lib/udev/rules.d (not the
# multiarch library folder).
set(MIRA2_INSTALL_UDEV_RULES_DIR "${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d")
