# The skinned widgets and windows, as one static library for the program and
# the GUI tests. Included from app/CMakeLists.txt.
file(GLOB HVRAIDGUI_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/widgets/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/windows/*.cpp)
add_library(hvraidgui STATIC ${HVRAIDGUI_SOURCES})
set_target_properties(hvraidgui PROPERTIES AUTOMOC ON)
target_include_directories(hvraidgui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(hvraidgui PUBLIC Qt6::Widgets hvskin)
if(TARGET hvraidcore)
  target_link_libraries(hvraidgui PUBLIC hvraidcore)
endif()
