# The task definition is read back with the XML parser the core uses.
find_package(pugixml REQUIRED)
target_link_libraries(${target} PRIVATE pugixml::pugixml)
