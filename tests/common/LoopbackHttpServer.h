#pragma once

#include <QHostAddress>
#include <QSemaphore>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>

// An HTTP server on the loopback interface that answers 404 to everything and counts the
// connections it was asked for: documents must never reach it. It runs in a thread of its own,
// since QtXmlPatterns fetches with synchronous requests that block the caller's thread.
class LoopbackHttpServer : public QThread {
public:
    LoopbackHttpServer()
    {
        start();
        _ready.acquire();
    }
    ~LoopbackHttpServer() override
    {
        quit();
        wait();
    }
    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(_port).arg(path);
    }
    quint16 port() const { return _port; }
    std::atomic<int> connections{0};

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        _port = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        _ready.release();
        exec();
    }

private:
    QSemaphore _ready;
    quint16 _port = 0;
};
