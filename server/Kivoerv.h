#pragma once

#include "LanDiscovery.h"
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
    void sskKivoClientError(const QString& timeStamp, const QString& errorReport);
    bool queueClientError(const QString& errorReport);
    void showClientError(const QString& errorReport);
    void addLogLine(const QString& timeStamp, const QString& event);
    void refreshUserList(const QStringList& names);

    std::unique_ptr<Ui::TfrmServer> ui;
    ServerCore m_core;
    // Announces the server on the LAN while it listens; without Avahi it does nothing.
    LanDiscovery m_lan;
    bool m_errorBoxesBusy = false; // a pair of error boxes waits to be shown or is showing
};
