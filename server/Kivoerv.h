#pragma once

#include "ServerCore.h"

#include <QWidget>

#include <memory>

class QCloseEvent;
namespace Ui {
class TfrmServer;
}

// frmServer: the server's window. It owns the server core, forwards its two buttons to it
// and shows what the core logs; the relay itself never touches a widget.
class TfrmServer : public QWidget {
    Q_OBJECT
public:
    explicit TfrmServer(ServerCore::Clock clock = &QDateTime::currentDateTime,
                        QWidget* parent = nullptr);
    ~TfrmServer() override;

    ServerCore& core() { return m_core; }

public slots:
    void btnOpenClick();
    void btnCloseClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void sskKivoClientError(const QString& errorReport);
    void AddLogLine(const QString& timeStamp, const QString& event);
    void RefreshUserList(const QStringList& names);

    std::unique_ptr<Ui::TfrmServer> ui;
    ServerCore m_core;
    QStringList m_pendingErrors; // reports waiting for the boxes already open to close
    bool m_showingErrors = false;
};
