#include "ServerSuggestions.h"

#include "DialogSetup.h"
#include "LanDiscovery.h"
#include "VisibleText.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardItemModel>

#include <tuple>

namespace {

// What is matched against the typed text: the address and the name.
constexpr int SearchRole = ServerSuggestions::AddressRole + 1;
constexpr int NameRole = ServerSuggestions::AddressRole + 2;
// A name from the network is shown on one line and never laid out at any length.
constexpr qsizetype ShownNameCharacters = 80;

QString shownName(const QString& name)
{
    return VisibleText::shortened(VisibleText::escape(name), ShownNameCharacters);
}

} // namespace

ServerSuggestions::ServerSuggestions(QLineEdit& addressBox, LanDiscovery& lan, quint16 port)
    : QObject(&addressBox)
    , m_box(addressBox)
    , m_lan(lan)
    , m_port(port)
    , m_servers(new QStandardItemModel(this))
    , m_completer(new QCompleter(m_servers, this))
{
    // The box is the completer's widget but not its owner: the box would put the matched
    // search text into itself, where only the address belongs.
    m_completer->setWidget(&m_box);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_completer->setCompletionRole(SearchRole);
    m_completer->setFilterMode(Qt::MatchContains);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->popup()->setAccessibleName(QStringLiteral("見つかったサーバー"));
    m_completer->popup()->installEventFilter(this);
    connect(m_completer, qOverload<const QModelIndex&>(&QCompleter::activated), this,
            [this](const QModelIndex& index) { choose(index.data(AddressRole).toString()); });
    connect(&m_box, &QLineEdit::textEdited, this, &ServerSuggestions::offer);
    connect(&lan, &LanDiscovery::serverAdded, this, &ServerSuggestions::add);
    connect(&lan, &LanDiscovery::serverRemoved, this, &ServerSuggestions::remove);
    m_box.installEventFilter(this);
    m_box.window()->installEventFilter(this);
}

bool ServerSuggestions::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_box.window() && event->type() == QEvent::Show)
        windowShown();
    else if (watched == m_box.window() && event->type() == QEvent::Hide)
        windowHidden();
    else if (watched == &m_box && event->type() == QEvent::FocusIn && m_box.text().isEmpty())
        offer();
    // Enter with no server chosen is the box's own Enter: the completer would swallow it.
    if (watched == m_completer->popup() && isEnterPress(event) &&
        !m_completer->popup()->currentIndex().isValid()) {
        m_completer->popup()->hide();
        QCoreApplication::sendEvent(&m_box, event);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void ServerSuggestions::windowShown()
{
    if (m_shown)
        return;
    m_shown = true;
    m_servers->clear();
    m_lan.browse(m_port, MaxServers);
}

void ServerSuggestions::windowHidden()
{
    if (!m_shown || m_box.window()->isVisible())
        return;
    m_shown = false;
    m_lan.stopBrowsing();
    m_servers->clear();
    m_completer->popup()->hide();
}

// Sorted by name, then address; the same server on another interface is the same row.
void ServerSuggestions::add(const FoundServer& server)
{
    if (!m_shown || m_servers->rowCount() >= MaxServers)
        return;
    const QString name = shownName(server.name);
    int row = 0;
    while (row < m_servers->rowCount()) {
        const QStandardItem* item = m_servers->item(row);
        const QString otherName = item->data(NameRole).toString();
        const QString otherAddress = item->data(AddressRole).toString();
        if (otherName == name && otherAddress == server.address)
            return;
        if (std::tie(name, server.address) < std::tie(otherName, otherAddress))
            break;
        ++row;
    }
    auto* item = new QStandardItem(server.address + QStringLiteral("　") + name);
    item->setData(server.address, AddressRole);
    item->setData(name, NameRole);
    item->setData(server.address + QLatin1Char(' ') + name, SearchRole);
    item->setToolTip(item->text());
    item->setEditable(false);
    m_servers->insertRow(row, item);
    if (m_box.text().isEmpty() || m_completer->popup()->isVisible())
        offer();
}

void ServerSuggestions::remove(const FoundServer& server)
{
    const QString name = shownName(server.name);
    for (int row = 0; row < m_servers->rowCount(); ++row) {
        const QStandardItem* item = m_servers->item(row);
        if (item->data(NameRole).toString() == name &&
            item->data(AddressRole).toString() == server.address) {
            m_servers->removeRow(row);
            break;
        }
    }
    if (m_completer->popup()->isVisible())
        offer();
}

// Shows the servers that match what the box holds, under the box and wide enough for
// their names, while the box has the focus.
void ServerSuggestions::offer()
{
    if (!m_shown || !m_box.hasFocus() || m_servers->rowCount() == 0) {
        m_completer->popup()->hide();
        return;
    }
    m_completer->setCompletionPrefix(m_box.text());
    QAbstractItemView* list = m_completer->popup();
    const int width = qMax(m_box.width(), list->sizeHintForColumn(0) + 2 * list->frameWidth() + 24);
    m_completer->complete(QRect(0, 0, width, m_box.height()));
}

void ServerSuggestions::choose(const QString& address)
{
    m_box.setText(address);
    m_box.setFocus();
}
