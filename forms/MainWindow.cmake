# The main window and its helpers; they sit on the environment.
target_sources(qrxforms PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Forms.WindowThread.cpp ${CMAKE_CURRENT_LIST_DIR}/Forms.WindowThread.h
  ${CMAKE_CURRENT_LIST_DIR}/Forms.LocalWait.cpp ${CMAKE_CURRENT_LIST_DIR}/Forms.LocalWait.h
  ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.Settings.cpp ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.Settings.h
  ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.Notifier.cpp ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.Notifier.h
  ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.Copy.cpp ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.Copy.h
  ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.OutputView.cpp ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.OutputView.h
  ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.ProductOrder.cpp ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.ProductOrder.h
  ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.ProductModel.cpp ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.ProductModel.h
  ${CMAKE_CURRENT_LIST_DIR}/Forms.SortMarks.cpp ${CMAKE_CURRENT_LIST_DIR}/Forms.SortMarks.h
  ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.Widgets.cpp ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.Widgets.h
  ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.LogModel.cpp ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.LogModel.h
  ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.LogPage.cpp ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.LogPage.h
  ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.cpp ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.h
  # The main window's building and its commands: more of TMainForm, declared in Forms.Main.h.
  ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.Build.cpp ${CMAKE_CURRENT_LIST_DIR}/Forms.Main.Commands.cpp)
target_link_libraries(qrxforms PUBLIC qrxenvironment)
