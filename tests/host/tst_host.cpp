// The host: where each sign-in value comes from (command line over environment over the last
// sign-in), the remembered application server that is only offered, Qt's own dialogs in the
// operator's language, and the help menu reaching the active screen.
#include "mainwindow.h"
#include "destinationreader.h"
#include "qttranslations.h"
#include "signin.h"

#include "ambiente.h"

#include <QAction>
#include <QCommandLineParser>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Stands for a screen of the package: the host knows screens only by their help entry.
class HelpfulScreen : public QWidget {
    Q_OBJECT
public:
    int helps = 0;
    Q_INVOKABLE void showScreenHelp() { ++helps; }
};

const char *const kVars[] = {"IMP_OPERATOR", "IMP_BRANCH", "IMP_BRANCH_NAME", "IMP_SERVER",
                             "IMP_TOKEN",    "IMP_DB",     "IMP_LOCALE",      "IMP_MODUFILI"};

void clearEnvironment()
{
    for (const char *v : kVars)
        qunsetenv(v);
}

} // namespace

class HostTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void valueComesFromTheStrongestSource_data();
    void valueComesFromTheStrongestSource();
    void rememberedServerIsOnlyOffered();
    void dialogShowsWhereEachValueCameFrom();
    void qtDialogsSpeakTheOperatorsLanguage();
    void helpMenuReachesTheActiveScreen();
    void aboutNamesDatabaseAndServer();
    void tileKeepsEveryWindowWholeInside();

private:
    SignInValues load(const QStringList &args);
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
};

void HostTest::init()
{
    clearEnvironment();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("host.ini")), QSettings::IniFormat);
    SignInValues remembered;
    remembered.operador = QStringLiteral("MARIA");
    remembered.filial = QStringLiteral("0002");
    remembered.databaseUrl = QStringLiteral("sqlite:/antigo.db");
    remembered.locale = QStringLiteral("pt_BR");
    remembered.server = QStringLiteral("10.0.0.5:8080");
    remembered.saveToSettings(*m_settings);
}

void HostTest::cleanup()
{
    clearEnvironment();
    m_settings.reset();
    m_dir.reset();
}

// The host's order: remembered, then the environment, then the command line.
SignInValues HostTest::load(const QStringList &args)
{
    QCommandLineParser parser;
    SignInValues::addCommandLineOptions(parser);
    parser.parse(QStringList{QStringLiteral("imp40500-host")} + args);
    SignInValues v = SignInValues::fromSettings(*m_settings);
    v.applyEnvironment();
    v.applyCommandLine(parser);
    return v;
}

void HostTest::valueComesFromTheStrongestSource_data()
{
    QTest::addColumn<QByteArray>("envValue");   // IMP_BRANCH; empty: unset
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("branch");
    QTest::addColumn<int>("origin");

    using O = SignInValues::Origin;
    QTest::newRow("remembered only") << QByteArray() << QStringList() << "0002" << int(O::Remembered);
    QTest::newRow("environment over remembered") << QByteArray("0007") << QStringList() << "0007" << int(O::Environment);
    QTest::newRow("command line over both")
        << QByteArray("0007") << QStringList{"--branch", "0009"} << "0009" << int(O::CommandLine);
    QTest::newRow("command line over remembered")
        << QByteArray() << QStringList{"--branch=0004"} << "0004" << int(O::CommandLine);
}

void HostTest::valueComesFromTheStrongestSource()
{
    QFETCH(QByteArray, envValue);
    QFETCH(QStringList, args);
    QFETCH(QString, branch);
    QFETCH(int, origin);
    if (!envValue.isEmpty())
        qputenv("IMP_BRANCH", envValue);
    const SignInValues v = load(args);
    QCOMPARE(v.filial, branch);
    QCOMPARE(int(v.origin(SignInValues::kFilial)), origin);
    // The other fields keep the remembered values.
    QCOMPARE(v.operador, QStringLiteral("MARIA"));
    QCOMPARE(v.origin(SignInValues::kOperador), SignInValues::Origin::Remembered);
    QCOMPARE(v.origin(SignInValues::kToken), SignInValues::Origin::Default);
}

void HostTest::rememberedServerIsOnlyOffered()
{
    // Nothing asks for a server: the embedded one runs, whatever the last sign-in used.
    SignInValues v = load({});
    QVERIFY(v.server.isEmpty());
    QCOMPARE(v.rememberedServer, QStringLiteral("10.0.0.5:8080"));
    v.applyToAmbiente();
    QVERIFY(Ambiente::instance().WebURL.isEmpty());

    // An embedded sign-in keeps the address on offer for the next time.
    v.saveToSettings(*m_settings);
    QCOMPARE(SignInValues::fromSettings(*m_settings).rememberedServer, QStringLiteral("10.0.0.5:8080"));

    // The dialog offers it; only a click takes it.
    SignInDialog dialog(v);
    auto *use = dialog.findChild<QPushButton *>(QStringLiteral("btnServidorLembrado"));
    QVERIFY(use);
    QVERIFY(dialog.values().server.isEmpty());
    use->click();
    QCOMPARE(dialog.values().server, QStringLiteral("10.0.0.5:8080"));
    QCOMPARE(dialog.values().origin(SignInValues::kServer), SignInValues::Origin::Typed);

    // Given in the environment, the server is used and nothing is offered.
    qputenv("IMP_SERVER", "srv:9000");
    const SignInValues fromEnv = load({});
    QCOMPARE(fromEnv.server, QStringLiteral("srv:9000"));
    SignInDialog withServer(fromEnv);
    QVERIFY(!withServer.findChild<QPushButton *>(QStringLiteral("btnServidorLembrado")));
    QCOMPARE(withServer.originShown(SignInValues::kServer), QStringLiteral("ambiente (IMP_SERVER)"));
}

void HostTest::dialogShowsWhereEachValueCameFrom()
{
    qputenv("IMP_DB", "sqlite:/novo.db");
    SignInDialog dialog(load({QStringLiteral("--operator"), QStringLiteral("JOAO")}));
    QCOMPARE(dialog.originShown(SignInValues::kOperador), QStringLiteral("linha de comando"));
    QCOMPARE(dialog.originShown(SignInValues::kDatabase), QStringLiteral("ambiente (IMP_DB)"));
    QCOMPARE(dialog.originShown(SignInValues::kFilial), QStringLiteral("última entrada"));
    QCOMPARE(dialog.originShown(SignInValues::kToken), QStringLiteral("padrão"));
    QCOMPARE(dialog.values().databaseUrl, QStringLiteral("sqlite:/novo.db"));

    // A value typed over says so.
    auto *branch = dialog.findChild<QLineEdit *>(QStringLiteral("edt_filial"));
    QVERIFY(branch);
    branch->selectAll();
    QTest::keyClicks(branch, QStringLiteral("0003"));
    QCOMPARE(dialog.originShown(SignInValues::kFilial), QStringLiteral("digitado aqui"));
    QCOMPARE(dialog.values().filial, QStringLiteral("0003"));
}

void HostTest::qtDialogsSpeakTheOperatorsLanguage()
{
    if (!QFile::exists(QtTranslations::directory() + QStringLiteral("/qtbase_pt_BR.qm")))
        QSKIP("Qt's translations package is not installed (Debian: qt6-translations-l10n)");
    QVERIFY(QtTranslations::install(QLocale(QStringLiteral("pt_BR"))) > 0);

    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Open);
    const QString cancel = box.button(QDialogButtonBox::Cancel)->text();
    const QString open = box.button(QDialogButtonBox::Open)->text();
    QVERIFY2(!cancel.contains(QStringLiteral("Cancel"), Qt::CaseSensitive) || cancel.contains(QStringLiteral("Cancelar")),
             qPrintable(cancel));
    QVERIFY2(cancel.contains(QStringLiteral("Cancelar")), qPrintable(cancel));
    QVERIFY2(!open.contains(QStringLiteral("Open")), qPrintable(open));

    // Qt's own file dialog: no English label or button left.
    QFileDialog dialog(nullptr, QStringLiteral("Abrir"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QStringList texts;
    for (const QLabel *l : dialog.findChildren<QLabel *>())
        texts << l->text();
    for (const QAbstractButton *b : dialog.findChildren<QAbstractButton *>())
        texts << b->text();
    for (const QString &english : {QStringLiteral("Look in:"), QStringLiteral("Cancel"), QStringLiteral("&Open"),
                                   QStringLiteral("File &name:"), QStringLiteral("Files of type:")})
        QVERIFY2(!texts.contains(english), qPrintable(texts.join(u'|')));

    // Back to English: the translators are taken out again.
    QtTranslations::install(QLocale(QLocale::English, QLocale::UnitedStates));
    QDialogButtonBox english(QDialogButtonBox::Cancel);
    QCOMPARE(english.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
}

void HostTest::helpMenuReachesTheActiveScreen()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(!window.showScreenHelp());

    auto *screen = new HelpfulScreen;
    screen->setFocusPolicy(Qt::StrongFocus);
    QMdiSubWindow *sub = window.mdiArea()->addSubWindow(screen);
    sub->show();
    window.mdiArea()->setActiveSubWindow(sub);
    screen->setFocus();
    QVERIFY(window.showScreenHelp());
    QCOMPARE(screen->helps, 1);
    // F1 is the menu entry's key, whatever the screen does with keys.
    QTest::keyClick(screen, Qt::Key_F1);
    QCOMPARE(screen->helps, 2);

    // A window that is no screen has no help.
    auto *plain = new QWidget;
    QMdiSubWindow *other = window.mdiArea()->addSubWindow(plain);
    other->show();
    window.mdiArea()->setActiveSubWindow(other);
    QVERIFY(!window.showScreenHelp());
}

void HostTest::aboutNamesDatabaseAndServer()
{
    Ambiente &amb = Ambiente::instance();
    Database::useDestination(amb, QStringLiteral("postgresql://imp:segredo@db.local:5432/destino"));
    amb.WebURL.clear();
    MainWindow window;
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    QString text = window.aboutText();
    QLocale::setDefault(QLocale::c());
    // The build's day as the operator writes dates, and nothing of how it was built.
    QVERIFY2(QRegularExpression(QStringLiteral("versão .*, de \\d\\d/\\d\\d/\\d{4}\n")).match(text).hasMatch(), qPrintable(text));
    QVERIFY2(!QRegularExpression(QStringLiteral("Release|Debug|RelWith|MinSize|Jan|Feb|Apr|May|Aug|Sep|Oct|Dec"))
                  .match(text).hasMatch(), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("db.local:5432/destino")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("segredo")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("embutido")), qPrintable(text));
    amb.setServer(QStringLiteral("app.local:8085"));
    text = window.aboutText();
    QVERIFY2(text.contains(QStringLiteral("app.local:8085")), qPrintable(text));
    amb.WebURL.clear();
    amb.WebPort = 0;
    amb.databaseUrl.clear();
}

void HostTest::tileKeepsEveryWindowWholeInside()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A screen that cannot be smaller than its fields beside a window that can.
    auto *screen = new QWidget;
    screen->setMinimumSize(552, 337);
    window.mdiArea()->addSubWindow(screen)->show();
    window.mdiArea()->addSubWindow(new QWidget)->show();
    auto *tile = window.findChild<QAction *>(QStringLiteral("actLadoALado"));
    QVERIFY(tile);
    tile->trigger();
    const QRect room = window.mdiArea()->viewport()->rect();
    const QList<QMdiSubWindow *> subs = window.mdiArea()->subWindowList();
    for (QMdiSubWindow *sub : subs)
        QVERIFY2(room.contains(sub->geometry()), qPrintable(sub->widget()->metaObject()->className()));
    QVERIFY(!subs[0]->geometry().intersects(subs[1]->geometry()));
    QVERIFY(screen->width() >= 552);
}

QTEST_MAIN(HostTest)
#include "tst_host.moc"
