#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>

class QDomDocument;
class QIODevice;

// The one way in for every XML document the plug-in reads (the evaluation file, saved views).
// A document is first read through with a stream reader: it must be well-formed and its entities
// and nesting must stay within the limits below. Only then is a DOM built, from the same bytes
// and by the same parser, so that the tree holds exactly what was checked. (QDomDocument's own
// parser expands entities without bound: a few kilobytes can take gigabytes.) Character data is
// kept exactly as written, also when it is only white space.
namespace SafeXml {

struct Limits {
    // Characters a single entity may expand to.
    int maxEntitySize = 4096;
    // Characters that all entity references of a document may add to it in total.
    qint64 maxTotalExpansion = 1 << 20;
    // Elements open at once. Deeper documents are refused before anything walks them
    // recursively (the schema validator, the DOM).
    int maxDepth = 256;
};

struct Refusal {
    QString reason; // a sentence for the user
    qint64 line = 0;
    qint64 column = 0;
};

// True when data is well-formed XML within the limits; otherwise false and refusal says why
// and where.
bool check(const QByteArray& data, Refusal* refusal = nullptr, const Limits& limits = Limits());

// Checks data, then builds document from it. On refusal document is left empty.
bool readDocument(const QByteArray& data, QDomDocument* document, Refusal* refusal = nullptr,
                  const Limits& limits = Limits());
// Reads the rest of an open device, then as above; a device that is not open for reading is
// refused.
bool readDocument(QIODevice* device, QDomDocument* document, Refusal* refusal = nullptr,
                  const Limits& limits = Limits());

// For QXmlSchema and QXmlSchemaValidator, both of which must get one: QtXmlPatterns fetches
// xs:include / xs:import targets and xsi:schemaLocation hints through its network access manager
// (also file: URLs, whatever URI resolver is set). This one answers every request with an error
// and sends nothing anywhere. Made before any other manager of the process, it keeps the network
// stack of every later one (QXmlSchema's own included) from loading plug-ins.
class RefusingNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit RefusingNetworkAccessManager(QObject* parent = nullptr);
    // Requests asked for (and refused) so far.
    int refusedRequests() const { return _refused; }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData = nullptr) override;

private:
    int _refused = 0;
};

} // namespace SafeXml
