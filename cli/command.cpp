#include "command.h"
#include "destinationreader.h"

#include "ambiente.h"
#include "database.h"
#include "framework.h"
#include "messages.h"
#include "programinfo.h"

#include <QFileInfo>
#include <cstdio>

namespace Command {

void addCommonOptions(QCommandLineParser &cli)
{
    ProgramInfo::addStandardOptions(cli);
    cli.addOption({QStringLiteral("db"),
                   QStringLiteral("Banco de destino: sqlite:CAMINHO ou postgresql://usuario:senha@host:porta/banco "
                                  "(padrão: IMP_DB)."),
                   QStringLiteral("URL")});
}

std::optional<int> parse(QCommandLineParser &cli, const QStringList &args, const QString &program)
{
    return ProgramInfo::parse(cli, args, program, ExitCode::table());
}

int fail(const QString &program, const QString &text, int exitCode)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(text));
    return exitCode;
}

int fail(const QString &program, const Failure &failure, ExitCode::Phase phase)
{
    reportFailureDetail(failure);
    return fail(program, failure.message, ExitCode::forFailure(failure, phase));
}

std::optional<int> databaseUrl(const QCommandLineParser &cli, const QString &program, bool mustExist, QString &url)
{
    url = cli.isSet(QStringLiteral("db")) ? cli.value(QStringLiteral("db")).trimmed() : Ambiente::instance().databaseUrl;
    if (url.isEmpty())
        return fail(program, QStringLiteral("informe o banco de dados com --db URL ou IMP_DB (--help para as opções)."),
                    ExitCode::Usage);
    const Result<DbUrl> parsed = DbUrl::parse(url);
    if (!parsed)
        return fail(program, parsed.error(), ExitCode::Usage);
    // Opening an SQLite file that is not there would make an empty one: a check would then say the
    // branch does not exist, and leave the file behind.
    if (mustExist && parsed->kind == DbKind::SQLite && !QFileInfo(parsed->path).isFile())
        return fail(program, Failure{Msg(QStringLiteral("Hist_BancoInexistente")).arg(url), QStringLiteral("Hist_BancoInexistente"), {}});
    return std::nullopt;
}

std::optional<int> useDestination(const QCommandLineParser &cli, const QString &program)
{
    QString url;
    if (const auto exit = databaseUrl(cli, program, true, url))
        return exit;
    Ambiente &amb = Ambiente::instance();
    Database::useDestination(amb, url);
    if (cli.isSet(QStringLiteral("operator")))
        amb.Operador = cli.value(QStringLiteral("operator")).trimmed();
    if (amb.Operador.isEmpty())
        amb.Operador = QStringLiteral("ADMIN");
    return std::nullopt;
}

std::optional<int> useServer(const QCommandLineParser &cli, const QString &program)
{
    const QString server = cli.value(QStringLiteral("server"));
    if (cli.isSet(QStringLiteral("server")) && !Ambiente::instance().setServer(server))
        return fail(program, QStringLiteral("servidor inválido (use HOST:PORTA): %1").arg(server), ExitCode::Usage);
    return std::nullopt;
}

} // namespace Command
