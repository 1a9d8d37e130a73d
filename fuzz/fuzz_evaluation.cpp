// The evaluation file as the perspective and kvox check read it: the one reader (guarded XML
// check, schema validation, the records), the questions built from it, then a whole run of
// answers and the results text.
#include "FuzzSupport.h"

#include "Evaluation.h"
#include "EvaluationFile.h"
#include "Question.h"
#include "UserDialogs.h"

#include <QFile>
#include <QList>
#include <QRadioButton>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = FuzzSupport::writeInput("evaluation.xml", data, size);
    if (path.isEmpty())
        return 0;
    // What kvox check reads, valid or not.
    EvaluationFile::Contents contents;
    const bool read = EvaluationFile::read(QByteArray(reinterpret_cast<const char*>(data), int(size)), &contents);
    int records = contents.training.size();
    for (const QList<EvaluationFile::QuestionRecord>& group : qAsConst(contents.groups))
        records += group.size();

    UserDialogs::Script dialogs; // every box is answered at once
    QFile file(path);
    Evaluation evaluation(file, nullptr);
    if (!evaluation.isValid())
        return 0;

    evaluation.setCandidateName(QStringLiteral("fuzz"));
    unsigned int handedOut = 0;
    while (evaluation.haveNextQuestion()) {
        Question* question = evaluation.getNextQuestion();
        FUZZ_CHECK(question);
        ++handedOut;
        QList<QRadioButton*> buttons;
        for (const QString& answer : question->getAnswers())
            buttons.append(new QRadioButton(answer));
        if (!buttons.isEmpty())
            buttons.last()->setChecked(true);
        // No project: a script question fails to find its script, as a missing one does.
        evaluation.storeAnswer(unsigned(size % 100), buttons, nullptr, nullptr);
        qDeleteAll(buttons);
    }
    FUZZ_CHECK(handedOut == evaluation.numberOfQuestionsAnswered());
    // The plug-in asks the same reader: one question per record.
    FUZZ_CHECK(read && handedOut == unsigned(records));
    const QString results = evaluation.exportAnswers();
    FUZZ_CHECK(results.startsWith(QLatin1String("#Question order:")));
    return 0;
}
