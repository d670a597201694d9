# One window program per printer model. Everything that differs between the
# models lives in its profile, res/models/<model>/model_profile.cpp.in; the
# USB IDs come from the cache variables below so that a packager can set the
# real ones.
set(ISERIAL_MODELS qm-vt840 vt-kb7)

set(QMVT840_VENDOR_ID "1209" CACHE STRING "USB vendor ID of the QM-VT840 (four hex digits)")
set(QMVT840_PRODUCT_ID "0001" CACHE STRING "USB product ID of the QM-VT840 (four hex digits)")
set(VTKB7_VENDOR_ID "1209" CACHE STRING "USB vendor ID of the VT-KB7 (four hex digits)")
set(VTKB7_PRODUCT_ID "0002" CACHE STRING "USB product ID of the VT-KB7 (four hex digits)")

# iserial_model_vars(<model>) sets in the caller: MODEL_ID (C identifier
# form, e.g. qm_vt840), MODEL_APP_ID (desktop and AppStream ID),
# MODEL_VENDOR_ID, MODEL_PRODUCT_ID (upper-case hex), MODEL_PROFILE (the
# profile function in core/model_profiles.h, e.g. qmVt840).
function(iserial_model_vars model)
    string(REPLACE "-" "_" id "${model}")
    string(TOUPPER "${model}" upper)
    string(REPLACE "-" "" var "${upper}")
    foreach(kind VENDOR PRODUCT)
        set(value "${${var}_${kind}_ID}")
        if(NOT value MATCHES "^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
            message(FATAL_ERROR "${var}_${kind}_ID must be four hex digits, not '${value}'")
        endif()
        string(TOUPPER "${value}" value)
        set(MODEL_${kind}_ID "${value}" PARENT_SCOPE)
    endforeach()
    set(profile "${model}")
    string(REGEX MATCHALL "-[a-z]" dashes "${model}")
    foreach(dash IN LISTS dashes)
        string(SUBSTRING "${dash}" 1 1 letter)
        string(TOUPPER "${letter}" letter)
        string(REPLACE "${dash}" "${letter}" profile "${profile}")
    endforeach()
    set(MODEL_PROFILE "${profile}" PARENT_SCOPE)
    set(MODEL_ID "${id}" PARENT_SCOPE)
    set(MODEL_APP_ID "io.github.usbiserial_setting.${id}" PARENT_SCOPE)
endfunction()

# The defaults are placeholders from an open ID registry, not the printers'
# real IDs: a package made with them finds no printer. Only a build meant for
# installing (no tests) is warned; the tests and the simulator use them.
if(NOT ISERIAL_BUILD_TESTS)
    foreach(model IN LISTS ISERIAL_MODELS)
        iserial_model_vars(${model})
        string(TOUPPER "${model}" name)
        string(REPLACE "-" "" var "${name}")
        if(MODEL_VENDOR_ID STREQUAL "1209" AND MODEL_PRODUCT_ID MATCHES "^000[12]$")
            message(WARNING
                "${name} uses the placeholder USB ID 1209:${MODEL_PRODUCT_ID}: the programs and "
                "the udev rule will not find real printers. Configure with "
                "-D${var}_VENDOR_ID=xxxx -D${var}_PRODUCT_ID=xxxx (lsusb shows them as "
                "ID vvvv:pppp); see \"The models' USB IDs\" in the README.")
        endif()
    endforeach()
endif()
