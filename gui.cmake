# The windows' library: view/, dialogs/ and the forms they use. uic finds a form named in an
# #include "ui_<name>.h" under forms/.
find_package(Qt5 5.15 REQUIRED COMPONENTS Gui Widgets Network)
find_package(KF5ItemViews REQUIRED)
add_library(gui STATIC)
set_target_properties(gui PROPERTIES
    AUTOUIC ON
    AUTOUIC_SEARCH_PATHS ${CMAKE_SOURCE_DIR}/forms)
target_include_directories(gui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(gui PUBLIC engine nimbplatformgui Qt5::Widgets Qt5::Network KF5::ItemViews)
