# Each file of the GTK backend; the tray and the notifications live apart
# from the window code.
target_sources(deskview_backend_gtk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_defaults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/find_bar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/navigation_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status_notifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notifications.cpp
)
