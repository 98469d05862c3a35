#pragma once

#include "Model/RouterModels.h"

#include <QList>
#include <QString>

#include <chrono>

// What the operator is told when the router refused commands, contradicted them or let them
// pass their deadline (PendingCommands): the targets are then shown as the router reports
// them, except a port's name, where the operator's label stays. The outcome travels with its
// commandRefused event so that the controller can name the ports as its views show them; the
// driver's own text names them as the router does. Immutable once made.
struct CommandOutcome
{
    enum class Kind : quint8 { refused, contradicted, expired };
    enum class Subject : quint8 { route, lock, unlock, name };

    Kind kind = Kind::refused;
    Subject subject = Subject::route;
    QString reason; // refused: the router's words
    std::chrono::milliseconds deadline { 0 }; // expired: how long the router had
    QList<PortRef> ports; // each port once, in the order asked; messages name the first
    QString routerName; // what the router calls the first port
    QString asked; // a name: what the first port was to be called

    // `shown`: the first port as the views show it; for a name, that is Quorvel's label for it.
    QString message(const QString &shown) const;
    // As the driver sees it: the port by the router's name, a name by the one asked for.
    QString message() const;
};
