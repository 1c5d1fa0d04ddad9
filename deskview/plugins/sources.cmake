target_sources(deskview_plugins PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/single_instance/single_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification/notification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process/process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opener/opener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/shell.cpp
)
