#include "signin.h"
#include "destinationreader.h"

#include "ambiente.h"

#include <QCheckBox>
#include <QCommandLineParser>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

namespace {

QSettings hostSettings()
{
    return QSettings(QStringLiteral("IMP40500"), QStringLiteral("imp40500-host"));
}

} // namespace

SignInValues::Origin SignInValues::origin(const char *field) const
{
    return m_origin.value(QLatin1String(field), Origin::Default);
}

QString SignInValues::originText(const char *field) const
{
    switch (origin(field)) {
    case Origin::CommandLine:
        return QStringLiteral("linha de comando");
    case Origin::Environment:
        return QStringLiteral("ambiente (%1)").arg(m_envName.value(QLatin1String(field)));
    case Origin::Remembered:
        return QStringLiteral("última entrada");
    case Origin::Typed:
        return QStringLiteral("digitado aqui");
    case Origin::Default:
        break;
    }
    if (QLatin1String(field) == QLatin1String(kServer))
        return QStringLiteral("padrão: embutido");
    return QStringLiteral("padrão");
}

SignInValues SignInValues::fromSettings()
{
    return fromSettings(hostSettings());
}

SignInValues SignInValues::fromSettings(const QSettings &s)
{
    SignInValues v;
    const auto get = [&](const char *key, const char *field, QString &into) {
        const QString k = QLatin1String("signin/") + QLatin1String(key);
        if (s.contains(k)) {
            into = s.value(k).toString();
            v.setOrigin(field, Origin::Remembered);
        }
    };
    get("operator", kOperador, v.operador);
    get("branch", kFilial, v.filial);
    get("branchName", kNomeFilial, v.nomeFilial);
    get("database", kDatabase, v.databaseUrl);
    get("locale", kLocale, v.locale);
    if (s.contains(QStringLiteral("signin/perBranch"))) {
        v.moduFili = s.value(QStringLiteral("signin/perBranch")).toBool();
        v.setOrigin(kModuFili, Origin::Remembered);
    }
    // Offered only: the embedded server stays the default unless asked otherwise.
    v.rememberedServer = s.value(QStringLiteral("signin/server")).toString().trimmed();
    return v;
}

void SignInValues::saveToSettings() const
{
    QSettings s = hostSettings();
    saveToSettings(s);
}

void SignInValues::saveToSettings(QSettings &s) const
{
    s.setValue(QStringLiteral("signin/operator"), operador);
    s.setValue(QStringLiteral("signin/branch"), filial);
    s.setValue(QStringLiteral("signin/branchName"), nomeFilial);
    s.setValue(QStringLiteral("signin/perBranch"), moduFili);
    // An embedded sign-in keeps the address used before on offer.
    if (!server.trimmed().isEmpty())
        s.setValue(QStringLiteral("signin/server"), server.trimmed());
    s.setValue(QStringLiteral("signin/database"), databaseUrl);
    s.setValue(QStringLiteral("signin/locale"), locale);
    // The token is a credential: it is asked for or passed in, never written to disk.
}

void SignInValues::applyEnvironment()
{
    const auto get = [this](const char *name, const char *field, QString &into) {
        if (qEnvironmentVariableIsSet(name)) {
            into = qEnvironmentVariable(name).trimmed();
            setOrigin(field, Origin::Environment);
            m_envName[QLatin1String(field)] = QLatin1String(name);
        }
    };
    get("IMP_OPERATOR", kOperador, operador);
    get("IMP_BRANCH", kFilial, filial);
    get("IMP_BRANCH_NAME", kNomeFilial, nomeFilial);
    get("IMP_SERVER", kServer, server);
    get("IMP_TOKEN", kToken, token);
    get("IMP_DB", kDatabase, databaseUrl);
    get("IMP_LOCALE", kLocale, locale);
    if (qEnvironmentVariableIsSet("IMP_MODUFILI")) {
        const QString f = qEnvironmentVariable("IMP_MODUFILI").trimmed().toUpper();
        moduFili = f == QLatin1String("1") || f == QLatin1String("S") || f == QLatin1String("SIM")
            || f == QLatin1String("TRUE") || f == QLatin1String("YES");
        setOrigin(kModuFili, Origin::Environment);
        m_envName[QLatin1String(kModuFili)] = QStringLiteral("IMP_MODUFILI");
    }
}

void SignInValues::addCommandLineOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {QStringLiteral("operator"), QStringLiteral("Código do operador."), QStringLiteral("codigo")},
        {QStringLiteral("branch"), QStringLiteral("Filial do operador."), QStringLiteral("codigo")},
        {QStringLiteral("branch-name"), QStringLiteral("Nome da filial (lido do banco de dados quando omitido)."),
         QStringLiteral("nome")},
        {QStringLiteral("per-branch"), QStringLiteral("O módulo trabalha por filial: o destino é a filial do operador.")},
        {QStringLiteral("server"), QStringLiteral("Servidor de aplicação host:porta; vazio ou omitido, ele roda dentro "
                                                  "da aplicação."),
         QStringLiteral("host:porta")},
        {QStringLiteral("token"), QStringLiteral("O token do servidor de aplicação."), QStringLiteral("token")},
        {QStringLiteral("db"), QStringLiteral("Banco de destino: sqlite:CAMINHO ou postgresql://usuario:senha@host:porta/banco."),
         QStringLiteral("url")},
        {QStringLiteral("locale"), QStringLiteral("Formato regional dos números e datas dos arquivos de exportação, e "
                                                  "idioma das janelas (ex.: pt_BR)."),
         QStringLiteral("nome")},
    });
}

void SignInValues::applyCommandLine(const QCommandLineParser &parser)
{
    const auto get = [&](const char *name, const char *field, QString &into) {
        if (parser.isSet(QLatin1String(name))) {
            into = parser.value(QLatin1String(name)).trimmed();
            setOrigin(field, Origin::CommandLine);
        }
    };
    get("operator", kOperador, operador);
    get("branch", kFilial, filial);
    get("branch-name", kNomeFilial, nomeFilial);
    get("server", kServer, server);
    get("token", kToken, token);
    get("db", kDatabase, databaseUrl);
    get("locale", kLocale, locale);
    if (parser.isSet(QStringLiteral("per-branch"))) {
        moduFili = true;
        setOrigin(kModuFili, Origin::CommandLine);
    }
}

QString SignInValues::problem() const
{
    if (operador.trimmed().isEmpty())
        return QStringLiteral("Informe o operador.");
    if (filial.trimmed().isEmpty())
        return QStringLiteral("Informe a filial.");
    if (databaseUrl.trimmed().isEmpty())
        return QStringLiteral("Informe o banco de dados (sqlite:ARQUIVO ou postgresql://...).");
    const QString srv = server.trimmed();
    if (!srv.isEmpty()) {
        const qsizetype colon = srv.lastIndexOf(u':');
        bool ok = false;
        const int port = colon > 0 ? srv.mid(colon + 1).toInt(&ok) : 0;
        if (!ok || port <= 0 || port > 65535)
            return QStringLiteral("Servidor de aplicação inválido: use host:porta, ou deixe vazio.");
    }
    return QString();
}

void SignInValues::applyToAmbiente() const
{
    Ambiente &amb = Ambiente::instance();
    amb.Operador = operador.trimmed();
    amb.FiliProc = filial.trimmed();
    amb.NomeFiliProc = nomeFilial.trimmed();
    amb.ModuFili = moduFili;
    amb.token = token;
    Database::useDestination(amb, databaseUrl.trimmed());
    amb.WebURL.clear();
    amb.WebPort = 0;
    if (!server.trimmed().isEmpty())
        amb.setServer(server);
    if (!locale.trimmed().isEmpty())
        amb.locale = QLocale(locale.trimmed());
}

SignInDialog::SignInDialog(const SignInValues &initial, QWidget *parent)
    : QDialog(parent), m_initial(initial)
{
    using V = SignInValues;
    setWindowTitle(QStringLiteral("Entrada no sistema"));
    auto *form = new QFormLayout(this);
    m_operador = addField(form, QStringLiteral("Operador"), V::kOperador, initial.operador);
    m_filial = addField(form, QStringLiteral("Filial"), V::kFilial, initial.filial);
    m_nomeFilial = addField(form, QStringLiteral("Nome da filial"), V::kNomeFilial, initial.nomeFilial);
    m_nomeFilial->setPlaceholderText(QStringLiteral("lido do banco de dados"));

    m_moduFili = new QCheckBox(QStringLiteral("Módulo por filial"), this);
    m_moduFili->setChecked(initial.moduFili);
    {
        auto *row = new QHBoxLayout;
        row->addWidget(m_moduFili, 1);
        auto *origin = new QLabel(this);
        origin->setObjectName(QStringLiteral("origem_") + QLatin1String(V::kModuFili));
        origin->setEnabled(false);
        origin->setText(initial.originText(V::kModuFili));
        origin->setMinimumWidth(origin->fontMetrics().horizontalAdvance(QStringLiteral("ambiente (IMP_BRANCH_NAME)")));
        m_originLabels.insert(QLatin1String(V::kModuFili), origin);
        row->addWidget(origin);
        form->addRow(QString(), row);
        connect(m_moduFili, &QCheckBox::toggled, this, [this] { markTyped(SignInValues::kModuFili); });
    }

    m_server = addField(form, QStringLiteral("Servidor de aplicação"), V::kServer, initial.server);
    m_server->setPlaceholderText(QStringLiteral("vazio: servidor embutido"));
    if (!initial.rememberedServer.isEmpty() && initial.server.isEmpty()) {
        // The address of an earlier sign-in, on offer: the embedded server stays unless chosen.
        m_useRemembered = new QPushButton(QStringLiteral("Usar %1 (última entrada)").arg(initial.rememberedServer), this);
        m_useRemembered->setObjectName(QStringLiteral("btnServidorLembrado"));
        connect(m_useRemembered, &QPushButton::clicked, this, [this] {
            m_server->setText(m_initial.rememberedServer);
            m_originLabels.value(QLatin1String(SignInValues::kServer))->setText(QStringLiteral("última entrada, escolhido aqui"));
            m_typed.insert(QLatin1String(SignInValues::kServer), true);
        });
        form->addRow(QString(), m_useRemembered);
    }
    m_token = addField(form, QStringLiteral("Token"), V::kToken, initial.token);
    m_token->setEchoMode(QLineEdit::Password);
    m_database = addField(form, QStringLiteral("Banco de dados"), V::kDatabase, initial.databaseUrl);
    m_database->setMinimumWidth(320);
    m_locale = addField(form, QStringLiteral("Localidade"), V::kLocale, initial.locale);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &SignInDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SignInDialog::reject);
    form->addRow(buttons);
}

QLineEdit *SignInDialog::addField(QFormLayout *form, const QString &label, const char *field,
                                  const QString &value)
{
    auto *edit = new QLineEdit(value, this);
    edit->setObjectName(QStringLiteral("edt_") + QLatin1String(field));
    auto *origin = new QLabel(m_initial.originText(field), this);
    origin->setObjectName(QStringLiteral("origem_") + QLatin1String(field));
    // Greyed: it says where the value came from, it is not part of it.
    origin->setEnabled(false);
    origin->setToolTip(QStringLiteral("De onde veio o valor"));
    // One column of origins, whatever their texts.
    origin->setMinimumWidth(origin->fontMetrics().horizontalAdvance(QStringLiteral("ambiente (IMP_BRANCH_NAME)")));
    m_originLabels.insert(QLatin1String(field), origin);
    auto *row = new QHBoxLayout;
    row->addWidget(edit, 1);
    row->addWidget(origin);
    form->addRow(label, row);
    connect(edit, &QLineEdit::textEdited, this, [this, field] { markTyped(field); });
    return edit;
}

void SignInDialog::markTyped(const char *field)
{
    m_typed.insert(QLatin1String(field), true);
    if (QLabel *l = m_originLabels.value(QLatin1String(field)))
        l->setText(QStringLiteral("digitado aqui"));
}

QString SignInDialog::originShown(const char *field) const
{
    const QLabel *l = m_originLabels.value(QLatin1String(field));
    return l ? l->text() : QString();
}

SignInValues SignInDialog::values() const
{
    SignInValues v = m_initial;
    v.operador = m_operador->text().trimmed();
    v.filial = m_filial->text().trimmed();
    v.nomeFilial = m_nomeFilial->text().trimmed();
    v.moduFili = m_moduFili->isChecked();
    v.server = m_server->text().trimmed();
    v.token = m_token->text();
    v.databaseUrl = m_database->text().trimmed();
    v.locale = m_locale->text().trimmed();
    for (auto it = m_typed.cbegin(); it != m_typed.cend(); ++it)
        v.setOrigin(qPrintable(it.key()), SignInValues::Origin::Typed);
    return v;
}

void SignInDialog::accept()
{
    const QString problem = values().problem();
    if (!problem.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), problem);
        return;
    }
    QDialog::accept();
}
