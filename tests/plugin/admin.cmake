# Administration: the configuration and results dialogs, and how the perspective opens them.
foreach(t configdialog analyzedialog adminperspective)
  korvo_add_test(tst_${t} SOURCES tst_${t}.cpp LIBS ${EVAL_TEST_LIBS})
endforeach()

# Not a test: opens a dialog on an archive, for looking at it.
add_executable(admin_dialogs_demo admin_dialogs_demo.cpp)
korvo_needs_script_worker(admin_dialogs_demo)
target_link_libraries(admin_dialogs_demo PRIVATE ${EVAL_TEST_LIBS})
