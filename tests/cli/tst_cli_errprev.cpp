// `imp40500 check --errors-csv` and `--errors-xlsx`, the preview in the check's report and JSON,
// SIGINT/SIGTERM during a check and during an import, the exit-code table, the settings from
// options and environment, the progress line, and every program's --version and parser messages,
// on real processes over both databases.
#include "exportwriter.h"
#include "serverprocess.h"
#include "seededserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

using Run = ProcessRun;

// Whether the process has its own handler for SIGINT yet (the mask of caught signals).
bool catchesSigint(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGINT - 1)) & 1;
    return false;
}

} // namespace

class TstCliErrPrev : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void cleanup();
    void errorsCsv_data();
    void errorsCsv();
    void previewReport();
    void stopSignals_data();
    void stopSignals();
    void exitCodes_data();
    void exitCodes();
    void waitsForAnotherWriter();
    void settings_data();
    void settings();
    void everyProgram();
    void progressFitsTheTerminal();

private:
    QProcess *start(const QStringList &args, const QStringList &env = {});
    Run run(const QStringList &args) { return ProcessRun::finish(*start(args)); }
    QString write(const ExportWriter &w, const QString &name = QStringLiteral("f.txt"));
    std::unique_ptr<SeededDb> m_db;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_proc;
};

void TstCliErrPrev::initTestCase_data()
{
    bothDatabases();
}

void TstCliErrPrev::init()
{
    const auto seeded = [](const QString &kind, QString *why) { return SeededDb::create(kind, true, why); };
    OPEN_FOR_DATABASE_ROW(m_db, seeded)
}

void TstCliErrPrev::cleanup()
{
    if (m_proc && m_proc->state() != QProcess::NotRunning) {
        m_proc->kill();
        m_proc->waitForFinished();
    }
    m_proc.reset();
    m_db.reset();
}

QProcess *TstCliErrPrev::start(const QStringList &args, const QStringList &env)
{
    m_proc = std::make_unique<QProcess>();
    m_proc->setWorkingDirectory(m_dir.path());
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &kv : env)
        e.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
    m_proc->setProcessEnvironment(e);
    m_proc->start(QStringLiteral(IMP40500_BIN), args + QStringList{"--db", m_db->url(), "--locale", "pt_BR"});
    m_proc->waitForStarted();
    return m_proc.get();
}

QString TstCliErrPrev::write(const ExportWriter &w, const QString &name)
{
    const QString path = m_dir.filePath(name);
    return w.write(path) ? path : QString();
}

void TstCliErrPrev::errorsCsv_data()
{
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QByteArray>("file"); // empty: the dishes below
    QTest::addColumn<QString>("option");  // --errors-csv or --errors-xlsx
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("rows");        // -1: no report at all
    QTest::newRow("loaded") << "0001" << QByteArray() << "--errors-csv" << 0 << 4;
    QTest::newRow("loaded, workbook") << "0001" << QByteArray() << "--errors-xlsx" << 0 << 4;
    // Refused by a check of the parameters: no file.
    QTest::newRow("branch unknown") << "77" << QByteArray() << "--errors-csv" << 3 << -1;
    QTest::newRow("not an export file") << "0001" << QByteArray("hello\r\n") << "--errors-xlsx" << 3 << -1;
}

void TstCliErrPrev::errorsCsv()
{
    QFETCH(QString, branch);
    QFETCH(QByteArray, file);
    QFETCH(QString, option);
    QFETCH(int, exitCode);
    QFETCH(int, rows);
    // A dish named as a formula: export files come from other installations.
    ExportWriter w;
    w.dish("P", "555001", "SEM UNIDADE", "XX")
        .add({"RECEPADR", "P", "555001", "999999", "KG", "1"})
        .dish("0009", "000900", "OUTRO NOME")
        .dish("P", "555002", "LIMPO")
        .dish("P", "555003", "=1+1", "XX");
    const QString path = write(w);
    if (!file.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(file);
    }
    const bool workbook = option == u"--errors-xlsx";
    const QString out = m_dir.filePath(workbook ? QStringLiteral("erros.xlsx") : QStringLiteral("erros.csv"));
    QFile::remove(out);
    const Run r = run({"check", path, "--branch", branch, option, out});
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(QFile::exists(out), rows >= 0);
    if (rows < 0)
        return;
    if (workbook) {
        // The sheet as a spreadsheet reads it: the strings, and no formula anywhere.
        const Run sheet = ProcessRun::run(QStringLiteral("python3"),
                                          {"-c", "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                                 "print(z.read('xl/sharedStrings.xml').decode()); "
                                                 "print(z.read('xl/worksheets/sheet1.xml').decode()); "
                                                 "print(z.read('xl/styles.xml').decode())",
                                           out});
        QCOMPARE(sheet.exitCode, 0);
        QVERIFY(sheet.out.contains("<t>555.001</t>")); // the code, a text cell as the grid shows it
        QVERIFY(sheet.out.contains("<t>=1+1</t>"));    // a text cell is never evaluated
        QVERIFY(!sheet.out.contains("<f>"));
        QCOMPARE(sheet.out.count("<row "), rows + 1);
        QVERIFY(sheet.out.contains("<b/>"));            // the header in bold
        QVERIFY(sheet.out.contains("<col "));           // the widths set
        return;
    }
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBFlinha;prato;nome;arvore;erro\r\n"));
    QCOMPARE(bytes.count("\r\n"), rows + 1);
    // The code as the grid shows it, through the destination's mask.
    QVERIFY(bytes.contains("\r\n14;555.001;SEM UNIDADE;Padr\xC3\xA3o;Unidade de medida n\xC3\xA3o existe no destino.\r\n"));
    QVERIFY(bytes.contains(";555.003;'=1+1;Padr\xC3\xA3o;"));
}

void TstCliErrPrev::previewReport()
{
    ExportWriter w;
    w.dish("P", "100001", "ARROZ BRANCO")
        .add({"RECEPADR", "P", "100001", "000101", "KG", "1"})
        .dish("P", "555001", "NOVO")
        .dish("P", "555002", "SEM UNIDADE", "XX");
    const QString path = write(w);

    const Run j = run({"check", path, "--branch", "0001", "--json"});
    QCOMPARE(j.exitCode, 0);
    // The one key added to the check's JSON, and last, so what came before reads as it did.
    QVERIFY(j.out.contains("\n \"preview\": {\"new\": [\"555001\"], \"replaced\": [\"100001\"], "
                           "\"rows_replaced\": {\"RECEPADR\": 2, \"RECEFILI\": 0, \"RECESERV\": 0}}}\n"));
    QVERIFY(j.out.endsWith("}}}\n"));
    QVERIFY(!QJsonDocument::fromJson(j.out).isNull());

    const Run t = run({"check", path, "--branch", "0001"});
    QCOMPARE(t.exitCode, 0);
    QVERIFY(t.out.contains("ARROZ BRANCO                              Padr\xC3\xA3o  (substitui)\n"));
    QVERIFY(t.out.contains("NOVO                                      Padr\xC3\xA3o  (novo)\n"));
    QVERIFY(t.out.endsWith("novos 1, substitu\xC3\xAD" "dos 1; linhas do destino substitu\xC3\xAD" "das: RECEPADR 2, RECEFILI 0, RECESERV 0.\n"));
}

void TstCliErrPrev::stopSignals_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("pauseAt"); // the import's pause point the signal is sent at
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("check, SIGINT") << "check" << "" << int(SIGINT)
                                   << QByteArray("Verifica\xC3\xA7\xC3\xA3o interrompida pelo sinal SIGINT.");
    QTest::newRow("import, SIGTERM after the dishes") << "import" << "pratos" << int(SIGTERM)
                                                      << QByteArray("nada foi gravado");
    QTest::newRow("import, SIGINT before the commit") << "import" << "antes-commit" << int(SIGINT)
                                                      << QByteArray("nada foi gravado");
}

void TstCliErrPrev::stopSignals()
{
    QFETCH(QString, command);
    QFETCH(QString, pauseAt);
    QFETCH(int, signal);
    QFETCH(QByteArray, line);
    // Enough lines that the check is still loading when the signal comes; an import pauses.
    ExportWriter w;
    const int dishes = pauseAt.isEmpty() ? 60000 : 20;
    for (int i = 0; i < dishes; ++i)
        w.dish("P", QStringLiteral("7%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("PRATO %1").arg(i))
            .add({"RECEPADR", "P", QStringLiteral("7%1").arg(i, 5, 10, QLatin1Char('0')), "000101", "KG", "1"});
    const QString path = write(w);
    // The import remembers the file's directory before it loads the file: already remembered, its
    // write changes nothing, and the destination must end as it began.
    QSqlQuery remember(m_db->db());
    remember.prepare(QStringLiteral("INSERT INTO DIRETORIOS (CDPROGRAMA, DSDIRETORIO) VALUES ('IMP40500', ?)"));
    remember.addBindValue(QDir::toNativeSeparators(m_dir.path() + u'/'));
    QVERIFY(remember.exec());
    const QString before = m_db->snapshot();

    QProcess *p = start({command, path, "--branch", "0001"},
                        pauseAt.isEmpty() ? QStringList{}
                                          : QStringList{"IMP_SERVER_PAUSE_AT=" + pauseAt, "IMP_SERVER_PAUSE_SECONDS=1"});
    QByteArray err;
    bool ready = false;
    for (int i = 0; i < 3000 && !ready && p->state() == QProcess::Running; ++i) {
        p->waitForReadyRead(10);
        err += p->readAllStandardError();
        ready = pauseAt.isEmpty() ? catchesSigint(p->processId()) : err.contains("pausa em " + pauseAt.toUtf8());
    }
    QVERIFY2(ready, err.constData());
    ::kill(pid_t(p->processId()), signal);
    Run r = ProcessRun::finish(*p);
    r.err.prepend(err);
    QCOMPARE(r.exitCode, 130);
    QVERIFY2(r.err.contains(line), r.err.constData());
    QVERIFY(r.out.isEmpty());
    // Nothing of the import reached the destination.
    QCOMPARE(m_db->snapshot(), before);
}

void TstCliErrPrev::exitCodes_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("flagged");  // the file holds a dish with errors beside the clean one
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QString>("fault"); // "refuse": the destination refuses the write; "killed": the
                                        // server dies once its commit is through
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("written");  // the clean dish is at the destination afterwards
    QTest::newRow("check, flagged") << "check" << true << false << "" << 0 << false;
    QTest::newRow("check --strict, clean") << "check" << false << true << "" << 0 << false;
    QTest::newRow("check --strict, flagged") << "check" << true << true << "" << 4 << false;
    QTest::newRow("import --strict, flagged") << "import" << true << true << "" << 4 << true;
    QTest::newRow("import, write refused") << "import" << false << false << "refuse" << 5 << false;
    QTest::newRow("import, outcome unknown") << "import" << false << false << "killed" << 6 << true;
}

// One code a kind of outcome, the same in every command (the rest: tst_cli, and stopSignals).
void TstCliErrPrev::exitCodes()
{
    QFETCH(QString, command);
    QFETCH(bool, flagged);
    QFETCH(bool, strict);
    QFETCH(QString, fault);
    QFETCH(int, exitCode);
    QFETCH(bool, written);
    ExportWriter w;
    w.dish("P", "555002", "LIMPO").add({"RECEPADR", "P", "555002", "000101", "KG", "1"});
    if (flagged)
        w.dish("P", "555001", "SEM UNIDADE", "XX");
    const QString path = write(w);
    QStringList args{command, path, "--branch", "0001"};
    if (strict)
        args << "--strict";
    QSqlQuery q(m_db->db());
    if (fault == u"refuse" && m_db->kind() == SeededDb::Kind::SQLite)
        QVERIFY(q.exec("CREATE TRIGGER IMP_RECUSA BEFORE INSERT ON PRATO BEGIN SELECT RAISE(ABORT, 'recusado'); END"));
    if (fault == u"refuse" && m_db->kind() == SeededDb::Kind::PostgreSQL) {
        QVERIFY(q.exec("CREATE FUNCTION IMP_RECUSA() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION "
                       "'recusado'; END$$"));
        QVERIFY(q.exec("CREATE TRIGGER IMP_RECUSA BEFORE INSERT ON PRATO FOR EACH ROW EXECUTE FUNCTION IMP_RECUSA()"));
    }
    q.finish();
    std::unique_ptr<ServerProcess> server;
    if (fault == u"killed") {
        QString why;
        server = ServerProcess::start(m_db->url(), &why, "depois-commit");
        QVERIFY2(server, qPrintable(why));
        args << "--server" << server->address();
    }
    QProcess *p = start(args);
    if (server) {
        QVERIFY2(server->waitForPause(60000), server->err.constData());
        ::kill(pid_t(server->proc.processId()), SIGKILL);
    }
    const Run r = ProcessRun::finish(*p);
    QVERIFY2(r.exitCode == exitCode, (r.err + r.out.left(400)).constData());
    QCOMPARE(m_db->count("PRATO", "CDPRATO = '555002'"), written ? 1 : 0);
}

// An import waits for another writer of an SQLite destination, and says so, instead of failing.
void TstCliErrPrev::waitsForAnotherWriter()
{
    QFETCH_GLOBAL(QString, db);
    if (db != u"sqlite")
        QSKIP("PostgreSQL writers do not wait for one another here");
    ExportWriter w;
    w.dish("P", "555002", "LIMPO");
    const QString path = write(w);
    QSqlQuery hold(m_db->db());
    QVERIFY(hold.exec("BEGIN IMMEDIATE"));
    QProcess *p = start({"import", path, "--branch", "0001"});
    QByteArray err;
    for (int i = 0; i < 3000 && !err.contains("aguardando outra grava") && p->state() == QProcess::Running; ++i) {
        p->waitForReadyRead(10);
        err += p->readAllStandardError();
    }
    QVERIFY(hold.exec("COMMIT"));
    hold.finish();
    Run r = ProcessRun::finish(*p);
    r.err.prepend(err);
    QVERIFY2(r.err.contains("aguardando outra grava\xC3\xA7\xC3\xA3o terminar (0 s)"), r.err.constData());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(m_db->count("PRATO", "CDPRATO = '555002'"), 1);
}

// On a terminal (a pseudo-terminal made by script(1), 50 columns by COLUMNS), the progress line is
// redrawn in place, never wider than the terminal less one column, reaches 100 % and is cleared.
void TstCliErrPrev::progressFitsTheTerminal()
{
    QFETCH_GLOBAL(QString, db);
    if (db != u"sqlite")
        QSKIP("the progress line does not depend on the database");
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        QSKIP("script(1) is not installed");
    ExportWriter w;
    for (int i = 0; i < 3000; ++i)
        w.dish("P", QStringLiteral("7%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("PRATO %1").arg(i));
    const QString path = write(w);
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("COLUMNS"), QStringLiteral("50"));
    p.setProcessEnvironment(e);
    const QString command = QStringLiteral("'%1' check '%2' --branch 0001 --db '%3' --locale pt_BR >/dev/null")
                                .arg(QStringLiteral(IMP40500_BIN), path, m_db->url());
    p.start(QStringLiteral("script"), {"-qec", command, "/dev/null"});
    const Run r = ProcessRun::finish(p);
    QCOMPARE(r.exitCode, 0);
    const QByteArray redraw("\r\x1b[K");
    QVERIFY2(r.out.endsWith(redraw), r.out.right(200).constData()); // cleared at the end
    const QList<QByteArray> drawn = r.out.split('\r');
    int full = 0;
    for (QByteArray line : drawn) {
        line.replace("\x1b[K", "");
        QVERIFY2(QString::fromUtf8(line).trimmed().size() <= 49, line.constData());
        full += line.contains("100 %") && line.contains("3.000 pratos") ? 1 : 0;
    }
    QCOMPARE(full, 1);
}

void TstCliErrPrev::settings_data()
{
    // The command line as typed ("@DB": this destination's URL, "@DIR": the working folder), and
    // the environment: only the IMP_ variables given here are set.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("told"); // on stdout and stderr; "!" in front: nowhere
    const QStringList check{"check", "x.txt", "--locale", "pt_BR"};
    QTest::newRow("IMP_BRANCH and IMP_DB") << check << QStringList{"IMP_BRANCH=0001", "IMP_DB=@DB"} << 0 << QByteArray("Totais:");
    QTest::newRow("--quiet: the totals alone") << check + QStringList{"--branch", "1", "--db", "@DB", "--quiet"} << QStringList{}
                                               << 0 << QByteArray("!Arquivo:");
    QTest::newRow("no branch anywhere") << check + QStringList{"--db", "@DB"} << QStringList{} << 2 << QByteArray("IMP_BRANCH");
    QTest::newRow("IMP_OPERATOR without the branch") << check + QStringList{"--branch", "1", "--db", "@DB"}
                                                     << QStringList{"IMP_OPERATOR=NINGUEM"} << 3
                                                     << QByteArray("Filial n\xC3\xA3o cadastrada.");
    QTest::newRow("--operator over IMP_OPERATOR") << check + QStringList{"--branch", "1", "--db", "@DB", "--operator", "ADMIN"}
                                                  << QStringList{"IMP_OPERATOR=NINGUEM"} << 0 << QByteArray("Totais:");
    // Not even the file a check used to make in the working folder.
    QTest::newRow("no database anywhere") << check + QStringList{"--branch", "1"} << QStringList{} << 2 << QByteArray("IMP_DB");
    QTest::newRow("--server without --db") << check + QStringList{"--branch", "1", "--server", "127.0.0.1:1"} << QStringList{}
                                           << 2 << QByteArray("--db");
    QTest::newRow("IMP_SERVER not host:port") << check + QStringList{"--branch", "1", "--db", "@DB"}
                                              << QStringList{"IMP_SERVER=semporta"} << 2 << QByteArray("IMP_SERVER");
    QTest::newRow("IMP_LOCALE unknown") << check + QStringList{"--branch", "1", "--db", "@DB"} << QStringList{"IMP_LOCALE=xx_YY"}
                                        << 2 << QByteArray("IMP_LOCALE");
    QTest::newRow("IMP_CALL_TIMEOUT no number") << check + QStringList{"--branch", "1", "--db", "@DB"}
                                                << QStringList{"IMP_CALL_TIMEOUT=dez"} << 2 << QByteArray("IMP_CALL_TIMEOUT");
    QTest::newRow("--locale unknown") << QStringList{"check", "x.txt", "--branch", "1", "--db", "@DB", "--locale", "xx_YY"}
                                      << QStringList{} << 2 << QByteArray("xx_YY");
    QTest::newRow("SQLite file missing") << check + QStringList{"--branch", "1", "--db", "sqlite:@DIR/nenhum.db"} << QStringList{}
                                         << 1 << QByteArray("nenhum.db n\xC3\xA3o existe");
    QTest::newRow("SQLite folder missing") << QStringList{"history", "--db", "sqlite:@DIR/nada/x.db"} << QStringList{} << 1
                                           << QByteArray("nada/x.db");
    QTest::newRow("no PostgreSQL there, no password shown")
        << QStringList{"initdb", "--db", "postgresql://eu:segredo@127.0.0.1:1/x"} << QStringList{} << 1
        << QByteArray("postgresql://eu@127.0.0.1:1/x: n\xC3\xA3o h\xC3\xA1 servidor");
    QTest::newRow("the password nowhere") << QStringList{"initdb", "--db", "postgresql://eu:segredo@127.0.0.1:1/x"}
                                          << QStringList{} << 1 << QByteArray("!segredo");
    QTest::newRow("errors into a missing folder") << check + QStringList{"--branch", "1", "--db", "@DB", "--errors-csv", "nada/e.csv"}
                                                  << QStringList{} << 5 << QByteArray("a pasta @DIR/nada n\xC3\xA3o existe");
    QTest::newRow("no English from the system") << check + QStringList{"--branch", "1", "--db", "@DB", "--errors-xlsx", "nada/e.xlsx"}
                                                << QStringList{} << 5 << QByteArray("!No such file");
    // Qt's parser in Portuguese, help and version on every command.
    QTest::newRow("unknown option") << QStringList{"check", "--frob"} << QStringList{} << 2 << QByteArray("Op\xC3\xA7\xC3\xA3o desconhecida 'frob'");
    QTest::newRow("missing value") << QStringList{"history", "--limit"} << QStringList{} << 2 << QByteArray("Faltando valor");
    QTest::newRow("unknown command") << QStringList{"checar"} << QStringList{} << 2 << QByteArray("comando desconhecido");
    QTest::newRow("--help-all") << QStringList{"import", "--help-all"} << QStringList{} << 0
                                << QByteArray("Uso: imp40500 import [op\xC3\xA7\xC3\xB5" "es] ARQUIVO");
    QTest::newRow("--help ends with the exit codes") << QStringList{"initdb", "--help"} << QStringList{} << 0
                                                     << QByteArray("  6    resultado desconhecido");
    QTest::newRow("--version") << QStringList{"--version"} << QStringList{} << 0 << QByteArray("imp40500 " IMP_VERSION "\n");
    QTest::newRow("a command's --version") << QStringList{"history", "--version"} << QStringList{} << 0
                                           << QByteArray("imp40500 " IMP_VERSION "\n");
}

void TstCliErrPrev::settings()
{
    QFETCH_GLOBAL(QString, db);
    if (db != u"sqlite")
        QSKIP("the command line's settings do not depend on the database");
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, told);
    QVERIFY(ExportWriter().write(m_dir.filePath("x.txt")));
    const auto fill = [&](QString text) { return text.replace("@DB", m_db->url()).replace("@DIR", m_dir.path()); };
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &name : e.keys())
        if (name.startsWith(u"IMP_"))
            e.remove(name);
    for (const QString &kv : env)
        e.insert(kv.section(u'=', 0, 0), fill(kv.section(u'=', 1)));
    p.setProcessEnvironment(e);
    QStringList filled;
    for (const QString &a : args)
        filled << fill(a);
    p.start(QStringLiteral(IMP40500_BIN), filled);
    const Run r = ProcessRun::finish(p);
    const QByteArray all = r.out + r.err;
    QVERIFY2(r.exitCode == exitCode, all.constData());
    if (told.startsWith('!'))
        QVERIFY2(!all.contains(told.mid(1)), all.constData());
    else
        QVERIFY2(all.contains(fill(QString::fromUtf8(told)).toUtf8()), all.constData());
    QVERIFY(!QFile::exists(m_dir.filePath("imp40500-demo.db")));
    QVERIFY(!QFile::exists(m_dir.filePath("nenhum.db")));
}

// The four programs say who they are the same way, in Portuguese, the parser's words too.
void TstCliErrPrev::everyProgram()
{
    QFETCH_GLOBAL(QString, db);
    if (db != u"sqlite")
        QSKIP("the programs' command lines do not depend on the database");
    QStringList programs = QString::fromUtf8(IMP_OTHER_PROGRAMS).split(u'|');
    programs.prepend(QStringLiteral(IMP40500_BIN));
    for (const QString &program : programs) {
        const QString name = QFileInfo(program).fileName();
        const Run version = ProcessRun::run(program, {"--version"});
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out, (name + QStringLiteral(" ") + QStringLiteral(IMP_VERSION) + u'\n').toUtf8());
        const Run help = ProcessRun::run(program, {"--help-all"});
        QCOMPARE(help.exitCode, 0);
        // The host's lists Qt's own window options too, its usage line naming the path it ran by.
        QVERIFY2(help.out.startsWith("Uso: ") && help.out.left(help.out.indexOf('\n')).contains(name.toUtf8()),
                 help.out.constData());
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")); // the host's window
        p.setProcessEnvironment(e);
        p.start(program, {"--frob"});
        const Run unknown = ProcessRun::finish(p, 30000);
        QCOMPARE(unknown.exitCode, 2);
        QVERIFY2(unknown.err.contains("Op\xC3\xA7\xC3\xA3o desconhecida 'frob'"), unknown.err.constData());
    }
}

QTEST_MAIN(TstCliErrPrev)
#include "tst_cli_errprev.moc"
