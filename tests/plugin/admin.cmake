# Administration: the configuration and results dialogs, and how the perspective opens them.
foreach(t configdialog analyzedialog adminperspective)
  korvo_add_test(tst_${t} SOURCES tst_${t}.cpp AdminTestProject.h LIBS ${EVAL_TEST_LIBS})
endforeach()
