/*
 * Copies Qt log messages into a size-limited station log file and passes them on to the handler
 * installed before. InstalarRegistroEstacao reads the settings, opens the file and puts tratar in
 * place; from then on a message goes through tratar to escrever, which formats one line and
 * rotates the files when it would not fit. One shared Registro holds the file, the limits and the
 * previous handler, all guarded by its mutex.
 */
#include "RegistroEstacao.h"

#include "Configuracao.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>

namespace {

constexpr qint64 TAMANHO_PADRAO_KIB = 1024;
constexpr int ANTIGOS_PADRAO = 5;

struct Registro
{
    QMutex mutex;
    QFile arquivo;
    qint64 maximo = TAMANHO_PADRAO_KIB * 1024;
    int antigos = ANTIGOS_PADRAO;
    bool instalado = false;
    QtMessageHandler anterior = nullptr;
};

Registro &registro()
{
    static Registro r;
    return r;
}

// A message logged while writing one (a failing rename, say) must not come back here.
thread_local bool escrevendo = false;

const char *nivel(QtMsgType tipo)
{
    switch (tipo) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO ";
    case QtWarningMsg:
        return "AVISO";
    case QtCriticalMsg:
        return "ERRO ";
    case QtFatalMsg:
        return "FATAL";
    }
    return "?    ";
}

// estacao.log -> estacao.log.1 -> ... -> estacao.log.N; the oldest goes.
void rotacionar(Registro &r)
{
    const QString nome = r.arquivo.fileName();
    r.arquivo.close();
    const auto antigo = [&](int i) { return nome + QLatin1Char('.') + QString::number(i); };
    // The caller holds the mutex. Renaming starts at the oldest because QFile::rename does not
    // replace an existing file: with antigos = 5, .5 is removed, .4 becomes .5, down to .1
    // becoming .2, and then the current file becomes .1. With antigos = 0 the loop does nothing
    // and the current file is deleted.
    QFile::remove(antigo(r.antigos));
    for (int i = r.antigos - 1; i >= 1; --i)
        QFile::rename(antigo(i), antigo(i + 1));
    if (r.antigos > 0)
        QFile::rename(nome, antigo(1));
    else
        QFile::remove(nome);
    r.arquivo.setFileName(nome);
    r.arquivo.open(QIODevice::WriteOnly | QIODevice::Append);
}

void escrever(QtMsgType tipo, const QString &msg)
{
    Registro &r = registro();
    const QDateTime agora = QDateTime::currentDateTime();
    QString texto = msg;
    // Line ends become separators so that a message stays on one line; the pair goes first, or it
    // would turn into two separators.
    texto.replace(QLatin1String("\r\n"), QLatin1String(" | "));
    texto.replace(QLatin1Char('\n'), QLatin1String(" | "));
    texto.replace(QLatin1Char('\r'), QLatin1String(" | "));
    // A local QDateTime prints no offset in ISO form, so it is turned into a fixed-offset one and
    // the line carries, say, -03:00.
    const QByteArray linha = (agora.toOffsetFromUtc(agora.offsetFromUtc()).toString(Qt::ISODateWithMs) +
                              QLatin1Char(' ') + QLatin1String(nivel(tipo)) + QLatin1Char(' ') +
                              texto + QLatin1Char('\n'))
                                 .toUtf8();
    QMutexLocker l(&r.mutex);
    if (!r.instalado || !r.arquivo.isOpen())
        return;
    // Sizes are encoded bytes, newline included: at the default 1048576, a file of 1048500 still
    // takes a line of 76, but one of 77 rotates first. An empty file is not rotated, so a line
    // longer than the limit is written whole.
    if (r.arquivo.size() > 0 && r.arquivo.size() + linha.size() > r.maximo)
        rotacionar(r);
    if (r.arquivo.isOpen()) {
        r.arquivo.write(linha);
        // Handed to the system at once, so lines already logged survive if the process dies.
        r.arquivo.flush();
    }
}

void tratar(QtMsgType tipo, const QMessageLogContext &contexto, const QString &msg)
{
    if (!escrevendo) {
        escrevendo = true;
        escrever(tipo, msg);
        escrevendo = false;
    }
    QtMessageHandler anterior;
    {
        QMutexLocker l(&registro().mutex);
        anterior = registro().anterior;
    }
    if (anterior)
        anterior(tipo, contexto, msg);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(tipo, contexto, msg)));
}

QString pastaRegistro()
{
    const QString pasta = Configuracao(QStringLiteral("Log/Pasta")).toString().trimmed();
    if (!pasta.isEmpty())
        return pasta;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/kalda-estacao/log");
}

} // namespace

void InstalarRegistroEstacao()
{
    Registro &r = registro();
    bool ok = false;
    qint64 kib = Configuracao(QStringLiteral("Log/TamanhoMaximo"), TAMANHO_PADRAO_KIB).toLongLong(&ok);
    // Zero, a negative number or text that is no number falls back to 1024 KiB.
    if (!ok || kib < 1)
        kib = TAMANHO_PADRAO_KIB;
    int antigos = Configuracao(QStringLiteral("Log/ArquivosAntigos"), ANTIGOS_PADRAO).toInt(&ok);
    // Unlike the size, zero is valid here and keeps no old file.
    if (!ok || antigos < 0 || antigos > 100)
        antigos = ANTIGOS_PADRAO;
    const QString pasta = pastaRegistro();
    const QString nome = QDir(pasta).filePath(QStringLiteral("estacao.log"));
    QString falha;
    {
        QMutexLocker l(&r.mutex);
        if (r.instalado)
            return;
        r.maximo = kib * 1024;
        r.antigos = antigos;
        r.arquivo.setFileName(nome);
        if (!QDir().mkpath(pasta) || !r.arquivo.open(QIODevice::WriteOnly | QIODevice::Append))
            falha = r.arquivo.errorString();
        // Set even when the file could not be opened: escrever then skips the file, and messages
        // still reach the previous handler.
        r.instalado = true;
        // Swapped under the mutex, so a message arriving in another thread waits in escrever until
        // anterior is set.
        r.anterior = qInstallMessageHandler(tratar);
    }
    // Logged after the mutex is released, since qWarning comes back through tratar, which locks
    // the same non-recursive mutex.
    if (!falha.isEmpty())
        qWarning("O registro da estação não pode ser gravado em %s: %s", qUtf8Printable(nome),
                 qUtf8Printable(falha));
}

void RemoverRegistroEstacao()
{
    Registro &r = registro();
    QMutexLocker l(&r.mutex);
    if (!r.instalado)
        return;
    // The previous handler stays known: a message under way in another thread still reaches it.
    qInstallMessageHandler(r.anterior);
    r.instalado = false;
    r.arquivo.close();
}

QString ArquivoRegistroEstacao()
{
    Registro &r = registro();
    QMutexLocker l(&r.mutex);
    return r.instalado ? r.arquivo.fileName() : QString();
}

// These lines reach the station file only if InstalarRegistroEstacao ran before.
void RegistrarConfiguracoesEmVigor()
{
    const QString arquivo = ArquivoConfiguracao();
    qInfo("Arquivo de configurações: %s%s", qUtf8Printable(arquivo),
          QFile::exists(arquivo) ? "" : " (não existe: valores padrão)");
    const QStringList ambiente = QProcessEnvironment::systemEnvironment().keys();
    QSettings ini(arquivo, QSettings::IniFormat);
    for (const ItemConfiguracao &item : TabelaConfiguracoes()) {
        const QString chave = QString::fromUtf8(item.chave);
        QStringList chaves;
        if (!chave.endsWith(QLatin1Char('>'))) {
            chaves << chave;
        } else {
            // A family: the members the file or the environment set.
            const QString grupo = chave.section(QLatin1Char('/'), 0, 0);
            ini.beginGroup(grupo);
            for (const QString &k : ini.childKeys())
                chaves << grupo + QLatin1Char('/') + k;
            ini.endGroup();
            // For a group Abc, the variable KALDA_ABC_X adds Abc/X unless the file already gave
            // Abc/x: names are compared without case so that one setting is not listed twice.
            const QString prefixo = QStringLiteral("KALDA_") + grupo.toUpper() + QLatin1Char('_');
            for (const QString &v : ambiente)
                if (v.startsWith(prefixo) && !chaves.contains(grupo + QLatin1Char('/') + v.mid(prefixo.size()), Qt::CaseInsensitive))
                    chaves << grupo + QLatin1Char('/') + v.mid(prefixo.size());
        }
        for (const QString &k : std::as_const(chaves)) {
            const QString origem = OrigemConfiguracao(k);
            if (origem.isEmpty())
                qInfo("Configuração %s: padrão (%s)", qUtf8Printable(k),
                      qUtf8Printable(QString::fromUtf8(item.padrao).remove(QLatin1Char('`'))));
            else
                qInfo("Configuração %s = \"%s\" (%s)", qUtf8Printable(k),
                      qUtf8Printable(Configuracao(k).toString()), qUtf8Printable(origem));
        }
    }
}
