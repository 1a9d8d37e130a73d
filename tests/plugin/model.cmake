# The evaluation model: questions, evaluations, guarded XML reading, embedded resources.
set(EVAL_MODEL_TEST_LIBS evaluation_model korvo_core korvo_gui korvo_python Qt5::Widgets Qt5::Xml
    Qt5::XmlPatterns Qt5::Network Qt5::Test)
foreach(t question evaluation evaluationfile evaluationorder evaluationresources resultsfile runjournal studydesign designslots graphloadtask)
  korvo_add_test(tst_${t} SOURCES tst_${t}.cpp ModelTestSupport.h LIBS ${EVAL_MODEL_TEST_LIBS})
endforeach()

# Loads the built plug-in library on its own.
korvo_add_test(tst_pluginresources SOURCES tst_pluginresources.cpp LIBS Qt5::Core)
target_compile_definitions(tst_pluginresources PRIVATE
    KORVO_PLUGIN_FILE="$<TARGET_FILE:EvaluationPerspective>")
add_dependencies(tst_pluginresources EvaluationPerspective)
