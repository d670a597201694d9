# Desktop integration, the udev access rule and the Debian package.
set(ISERIAL_ICON_NAME usbiserial-setting)
set(ISERIAL_UDEV_RULES_DIR "/usr/lib/udev/rules.d" CACHE PATH
    "Where the udev rule is installed (absolute; udev reads only its own directories)")
# 70: after the kernel's and the distribution's device naming, before
# 73-seat-late.rules, which turns the uaccess tag into the seat user's ACL.
set(ISERIAL_UDEV_RULES_NAME "70-usbiserial-setting.rules")

set(rule_lines "")
foreach(model IN LISTS ISERIAL_MODELS)
    iserial_model_vars(${model})
    string(TOUPPER "${model}" MODEL_NAME)
    set(PROGRAM ${model}-usbiserial-setting)
    set(APP_ID ${MODEL_APP_ID})
    set(ICON_NAME ${ISERIAL_ICON_NAME})
    # sysfs spells the IDs in lower-case hex; udev compares case-sensitively.
    string(TOLOWER "${MODEL_VENDOR_ID}" vid)
    string(TOLOWER "${MODEL_PRODUCT_ID}" pid)
    set(VID ${MODEL_VENDOR_ID})
    set(PID ${MODEL_PRODUCT_ID})
    # The usblp node, and the usbfs node through which libusb reaches a
    # printer that usblp does not serve.
    string(APPEND rule_lines
        "SUBSYSTEM==\"usbmisc\", KERNEL==\"lp[0-9]*\", "
        "ATTRS{idVendor}==\"${vid}\", ATTRS{idProduct}==\"${pid}\", TAG+=\"uaccess\"\n"
        "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", "
        "ATTR{idVendor}==\"${vid}\", ATTR{idProduct}==\"${pid}\", TAG+=\"uaccess\"\n")

    set(out "${CMAKE_BINARY_DIR}/res")
    configure_file(res/desktop/program.desktop.in "${out}/${APP_ID}.desktop" @ONLY)
    configure_file(res/desktop/program.metainfo.xml.in "${out}/${APP_ID}.metainfo.xml" @ONLY)
    install(FILES "${out}/${APP_ID}.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES "${out}/${APP_ID}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endforeach()
string(STRIP "${rule_lines}" RULE_LINES)
configure_file(res/desktop/usbiserial-setting.rules.in
               "${CMAKE_BINARY_DIR}/res/${ISERIAL_UDEV_RULES_NAME}" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/res/${ISERIAL_UDEV_RULES_NAME}"
        DESTINATION "${ISERIAL_UDEV_RULES_DIR}")
# Debian wants the terms of every package beside its documentation.
install(FILES res/desktop/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES res/icons/app.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${ISERIAL_ICON_NAME}.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME usbiserial-setting)
set(CPACK_PACKAGE_VENDOR "USBiSerial Setting developers")
set(CPACK_PACKAGE_CONTACT "USBiSerial Setting developers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Turn the USB serial number of QM-VT840 and VT-KB7 printers on or off")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads these as plugins, which the shared-library scan does not see: the
# SVG icon engine for every icon, and the platform plugins for the window.
# libudev and libusb (the path to printers without a usblp node) are linked,
# and the scan adds them with the versions whose symbols the programs use.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "udev, libqt6svg6, qt6-qpa-plugins")
configure_file(res/desktop/postinst.in "${CMAKE_BINARY_DIR}/debian/postinst" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
configure_file(res/desktop/postrm.in "${CMAKE_BINARY_DIR}/debian/postrm" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_BINARY_DIR}/debian/postinst;${CMAKE_BINARY_DIR}/debian/postrm")
include(CPack)
