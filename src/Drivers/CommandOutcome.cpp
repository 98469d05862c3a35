/*
 * Builds the sentence the operator reads from a CommandOutcome. The wording depends on the subject
 * (a port name versus routes and locks), on whether more than one port is involved, and on the
 * kind: refused, contradicted or expired. message() gives the driver's view, and message(shown)
 * lets the caller name the first port as its views do. Port names are wrapped by Text::isolated
 * before formatting.
 */
#include "Drivers/CommandOutcome.h"

#include "Platform/Text.h"

namespace {

// The plural only appends 's': "new name" becomes "new names" and "unlock" becomes "unlocks".
QString noun(CommandOutcome::Subject subject, bool plural)
{
    QString word;
    switch (subject) {
    case CommandOutcome::Subject::route:
        word = QStringLiteral("route");
        break;
    case CommandOutcome::Subject::lock:
        word = QStringLiteral("lock");
        break;
    case CommandOutcome::Subject::unlock:
        word = QStringLiteral("unlock");
        break;
    case CommandOutcome::Subject::name:
        word = QStringLiteral("new name");
        break;
    }
    return plural ? word + u's' : word;
}

// The router's own words may end without a full stop.
QString sentence(const QString &reason)
{
    // An empty reason counts as already ending and is returned empty. "Port locked" becomes "Port
    // locked.", while "Busy!" is kept as it is.
    const QChar last = reason.isEmpty() ? QChar(u'.') : reason.back();
    return last == u'.' || last == u'!' || last == u'?' ? reason : reason + u'.';
}

} // namespace

QString CommandOutcome::message() const
{
    // For a name, the asked-for name stands in for the label. If it differs from routerName, the
    // two-name wording below is chosen.
    return message(subject == Subject::name ? asked : routerName);
}

QString CommandOutcome::message(const QString &shown) const
{
    // With no ports there is nothing to name, so only the router's reason (possibly empty) is
    // returned.
    if (ports.isEmpty())
        return reason;
    // The number of ports besides the first: three ports give "and 2 more".
    const qint64 more = ports.size() - 1;
    // Whole and fractional seconds both print plainly: 5000 ms gives "5" and 2500 ms gives "2.5".
    const QString seconds = QString::number(double(deadline.count()) / 1000.0);

    // A name the router did not take stays on screen as the operator's label: the message says
    // both names. Only where the views show the router's own name does the common one fit.
    if (subject == Subject::name && (more > 0 || shown != routerName)) {
        const QString router = Text::isolated(routerName);
        if (more > 0) {
            // Each switch leaves `expired` to fall out to the timed sentence after it, so every
            // kind reaches a return.
            switch (kind) {
            case Kind::refused:
                return Text::format(QStringLiteral("%1 The router keeps its own names for %2 and "
                                                   "%3 more ports; Quorvel still shows your "
                                                   "labels."),
                                    sentence(reason), router, more);
            case Kind::contradicted:
                return Text::format(QStringLiteral("The router didn't take the new names: it "
                                                   "keeps its own names for %1 and %2 more ports; "
                                                   "Quorvel still shows your labels."),
                                    router, more);
            case Kind::expired:
                break;
            }
            return Text::format(QStringLiteral("The router didn't confirm the new names within %1 "
                                               "seconds: it last reported its own names for %2 "
                                               "and %3 more ports; Quorvel still shows your "
                                               "labels."),
                                seconds, router, more);
        }
        const QString label = Text::isolated(shown);
        switch (kind) {
        case Kind::refused:
            return Text::format(QStringLiteral("%1 The router still calls the port %2; Quorvel "
                                               "still shows your label %3."),
                                sentence(reason), router, label);
        case Kind::contradicted:
            return Text::format(QStringLiteral("The router didn't take the new name: it calls the "
                                               "port %1; Quorvel still shows your label %2."),
                                router, label);
        case Kind::expired:
            break;
        }
        return Text::format(QStringLiteral("The router didn't confirm the new name within %1 "
                                           "seconds: it last called the port %2; Quorvel still "
                                           "shows your label %3."),
                            seconds, router, label);
    }

    // Routes and locks are put back to what the router reports, and the views show that.
    const QString first = Text::isolated(shown);
    // For example, one port gives "X shows", and three give "X and 2 more show".
    const QString named
        = more == 0 ? first : Text::format(QStringLiteral("%1 and %2 more"), first, more);
    const QString verb = more == 0 ? QStringLiteral("shows") : QStringLiteral("show");
    switch (kind) {
    case Kind::refused:
        return Text::format(QStringLiteral("%1 %2 %3 what the router reports."), sentence(reason),
                            named, verb);
    case Kind::contradicted:
        return Text::format(QStringLiteral("The router didn't take the %1: %2 %3 what it reports."),
                            noun(subject, more > 0), named, verb);
    case Kind::expired:
        break;
    }
    return Text::format(QStringLiteral("The router didn't confirm the %1 within %2 seconds: %3 %4 "
                                       "what it last reported."),
                        noun(subject, more > 0), seconds, named, verb);
}
