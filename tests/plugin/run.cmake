# The participant's run: frames, run flow, question presentation.

# The run frames depend on Qt alone, so their test builds them directly.
set(RUN_FRAME_SOURCES)
foreach(frame ClickableFrame TrainingFrame EvaluationFinishedFrame BreakFrame TimeOutWidget)
  list(APPEND RUN_FRAME_SOURCES ${CMAKE_SOURCE_DIR}/src/${frame}.cpp ${CMAKE_SOURCE_DIR}/include/${frame}.h)
endforeach()
korvo_add_test(tst_runframes SOURCES tst_runframes.cpp ${RUN_FRAME_SOURCES} LIBS Qt5::Widgets)
target_include_directories(tst_runframes PRIVATE ${CMAKE_SOURCE_DIR}/include)
set_target_properties(tst_runframes PROPERTIES AUTOUIC_SEARCH_PATHS ${CMAKE_SOURCE_DIR}/forms)

korvo_add_test(tst_evaluationrun SOURCES tst_evaluationrun.cpp RunChildProcess.h LIBS ${EVAL_TEST_LIBS})
korvo_add_test(tst_runrecovery SOURCES tst_runrecovery.cpp LIBS ${EVAL_TEST_LIBS})
korvo_add_test(tst_questionpresentation SOURCES tst_questionpresentation.cpp RunChildProcess.h
    LIBS ${EVAL_TEST_LIBS})

# Not a test: shows one state of a run, for the screenshots under docs/.
add_executable(run_screens_demo run_screens_demo.cpp)
korvo_needs_script_worker(run_screens_demo)
target_link_libraries(run_screens_demo PRIVATE ${EVAL_TEST_LIBS})
target_compile_definitions(run_screens_demo PRIVATE KORVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

korvo_add_test(tst_designedrun SOURCES tst_designedrun.cpp LIBS ${EVAL_TEST_LIBS})
korvo_add_test(tst_interactionlog SOURCES tst_interactionlog.cpp LIBS ${EVAL_TEST_LIBS})
