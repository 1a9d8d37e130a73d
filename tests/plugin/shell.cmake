# The perspective shell: start screen, languages, setup frame, study loading.
korvo_add_test(tst_evaluationstartframe SOURCES tst_evaluationstartframe.cpp LIBS ${EVAL_TEST_LIBS})
korvo_add_test(tst_languages SOURCES tst_languages.cpp LIBS ${EVAL_TEST_LIBS} Qt5::Xml)
target_compile_definitions(tst_languages PRIVATE KORVO_LUPDATE="${KORVO_LUPDATE}")
korvo_add_test(tst_aboutframe SOURCES tst_aboutframe.cpp LIBS ${EVAL_TEST_LIBS})
korvo_add_test(tst_evaluationperspective SOURCES tst_evaluationperspective.cpp LIBS ${EVAL_TEST_LIBS})
