#pragma once
// A stand-in for the servers a message names: an HTTP server on the loopback interface that
// records the path of every request it is sent and every connection made to it, and answers a
// small PNG picture for a path ending in ".png" (404 for anything else). Reached as
// "http://localhost:<port>/...": a host name, as a sender's server is (an address written as
// digits is never loaded). Main thread; its answers need the event loop.
#include <QBuffer>
#include <QColor>
#include <QHostAddress>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <string>
#include <vector>

class TMdvLoopbackServer {
 public:
  TMdvLoopbackServer() {
    QImage Picture(6, 4, QImage::Format_RGB32);
    Picture.fill(QColor(200, 40, 40));
    QBuffer Buffer(&FPng);
    Buffer.open(QIODevice::WriteOnly);
    Picture.save(&Buffer, "PNG");
    FListening = FServer.listen(QHostAddress::LocalHost);
    QObject::connect(&FServer, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* Socket = FServer.nextPendingConnection()) {
        ++FConnections;
        QObject::connect(Socket, &QTcpSocket::disconnected, Socket, [this, Socket] {
          FPending.erase(Socket);
          Socket->deleteLater();
        });
        QObject::connect(Socket, &QTcpSocket::readyRead, Socket, [this, Socket] { Read(Socket); });
      }
    });
  }
  bool Listening() const { return FListening; }
  std::string Url(const std::string& Path) const {
    return "http://localhost:" + std::to_string(FServer.serverPort()) + Path;
  }

  // The paths requested, in order, and the connections accepted.
  std::vector<std::string> FPaths;
  int FConnections = 0;

 private:
  void Read(QTcpSocket* Socket) {
    QByteArray& Pending = FPending[Socket];
    Pending += Socket->readAll();
    const qsizetype End = Pending.indexOf("\r\n\r\n");
    if (End < 0) return;
    const QList<QByteArray> Words = Pending.left(Pending.indexOf("\r\n")).split(' ');
    const std::string Path = Words.size() >= 2 ? Words[1].toStdString() : std::string();
    FPending.erase(Socket);
    FPaths.push_back(Path);
    if (Path.size() > 4 && Path.compare(Path.size() - 4, 4, ".png") == 0)
      Socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + QByteArray::number(FPng.size()) +
                    "\r\nConnection: close\r\n\r\n" + FPng);
    else
      Socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    Socket->disconnectFromHost();
  }

  QTcpServer FServer;
  bool FListening = false;
  QByteArray FPng;
  std::map<QTcpSocket*, QByteArray> FPending;
};
