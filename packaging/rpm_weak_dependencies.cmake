# Read by CPack as each package is made (CPACK_PROJECT_CONFIG_FILE). CMake 3.25's RPM generator
# tells whether rpmbuild takes weak dependencies by running `${RPM_EXECUTABLE} --suggests`, but
# sets RPM_EXECUTABLE nowhere: the check always failed, and the Suggests were dropped with a
# "SUGGESTS not supported in provided rpmbuild" warning although rpm 4.18 takes them. This can go
# once the CMake that packages sets RPM_EXECUTABLE itself (cpack then warns no more without it).
if(CPACK_GENERATOR STREQUAL "RPM")
  find_program(RPM_EXECUTABLE rpm)
endif()
