#pragma once
// The signed-in operator's environment (unit Ambiente): one per process, filled by whatever starts
// the process (host sign-in, command line, tests) from options or environment variables.
#include "platform_export.h"
#include "result.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QHash>
#include <QByteArray>
#include <memory>
#include <optional>

class QSqlDatabase;

// What the environment reads from the operator's destination: the database layer provides it
// (DestinationReader in database/destinationreader.h), so the environment itself opens nothing.
class IMP_PLATFORM_EXPORT DestinationSource {
public:
    virtual ~DestinationSource();
    // The dish-code picture (PARAMGERAL.CDPICTPRAT); empty when there is none, nothing when it
    // cannot be read.
    virtual std::optional<QString> dishPicture() = 0;
    // The name of a branch; empty when the destination has no such branch.
    virtual Result<QString> branchName(const QString &branch) = 0;
    // Every row of a catalogue table, as a data packet.
    virtual Result<QByteArray> tableRows(const QString &table) = 0;
};

class IMP_PLATFORM_EXPORT Ambiente {
public:
    static Ambiente &instance();

    QString FiliProc;        // operator's branch code
    QString NomeFiliProc;    // its name
    bool ModuFili = false;   // the module works per branch: the destination is the operator's own
    QString Operador;        // operator code
    QString WebURL;          // application server host; empty: the embedded server in this process
    int WebPort = 0;
    QString databaseUrl;     // sqlite:PATH or postgresql://user:password@host:port/dbname
    QString token;           // the application server's token
    int callTimeout = 8;     // seconds a call to the application server may wait (kCallSeconds, transport.h)
    int importTimeout = 300; // the same for the import and its preview (kImportSeconds)
    QLocale locale = exportFileLocale(); // numbers and dates of the export file

    // The regional settings export files are read with by default: the system's, except where the
    // environment names none (LC_ALL, else LC_NUMERIC, else LANG empty, "C", "C.<charset>" or
    // "POSIX", the usual on servers). There the files are read as the exporting side writes
    // them, pt_BR, instead of losing every "0,05" to the C locale's decimal point.
    static QLocale exportFileLocale();

    // Fills from the environment variables IMP_BRANCH, IMP_BRANCH_NAME, IMP_MODUFILI, IMP_OPERATOR,
    // IMP_SERVER (host:port), IMP_DB, IMP_TOKEN, IMP_LOCALE, IMP_CALL_TIMEOUT and
    // IMP_IMPORT_TIMEOUT (seconds); unset variables change nothing. A variable that cannot be used
    // (a server that is no host:port, a locale no one knows, a time that is no whole number of
    // seconds from 1 to 86400) changes nothing either: it comes back in words, one a line, for the
    // caller to refuse.
    QStringList loadFromEnvironment();
    // A locale by its name ("pt_BR", "en_US.UTF-8", "C"); nothing when Qt does not know the name
    // and would fall back to the C locale, which reads every date and decimal of a file as null.
    static std::optional<QLocale> localeNamed(const QString &name);
    // Where the reads below go; none (the default) reads nothing. Changing it forgets the picture.
    void setDestination(std::shared_ptr<DestinationSource> source);
    // Reads the name of FiliProc from the destination when NomeFiliProc is empty.
    void completeFromDatabase();
    // "host:port" into WebURL/WebPort; false when malformed.
    bool setServer(const QString &hostPort);

    // Edit mask for a kind of code; kind 1: the dish code, made from PARAMGERAL.CDPICTPRAT.
    // Read from the database once and kept; empty when there is none.
    QString DBPict(int kind);
    void resetPictCache();

    // Client cache of table contents (rows as packets) refreshed from the database by this call.
    // Only tables of the destination catalogue (Catalogue::tables) are read; other names are
    // skipped. A database failure comes back in words.
    [[nodiscard]] Status AtualizaLocalCache(const QStringList &tables);
    QByteArray localCache(const QString &table) const; // data packet, empty when not cached
    int localCacheRefreshCount(const QString &table) const;

private:
    Ambiente() = default;
    std::shared_ptr<DestinationSource> m_destination;
    QHash<int, QString> m_pict;
    bool m_pictLoaded = false;
    QHash<QString, QByteArray> m_cache;
    QHash<QString, int> m_cacheRefreshes;
};

// Converts a database dish-code picture (9 digit, A letter, X any, other characters literal) to a
// Qt input mask; empty stays empty.
IMP_PLATFORM_EXPORT QString pictureToInputMask(const QString &picture);
// Formats a stored code through a picture: code characters fill the picture's placeholders in order,
// literals are inserted; a code that does not fit is shown as stored.
IMP_PLATFORM_EXPORT QString formatThroughPicture(const QString &code, const QString &picture);
// Dish codes as a person reads them in one line: each through the picture, the first `shown` of
// them, then "e mais N" ("100.004, 100.009 e mais 7056"); empty for none. A refused import can
// name thousands of dishes: whoever needs them all reads the history's JSON.
IMP_PLATFORM_EXPORT QString dishCodeList(const QStringList &codes, const QString &picture, int shown = 10);
