// Where a printer port of the ERP's tables leads: a device, a file, a raw TCP printer, a
// spooler queue or the system printer, after the workstation's mappings; and the operator's
// messages about ports.
#include "SaidaImpressora.h"

#include "Configuracao.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/stat.h>
#include <sys/sysmacros.h>

QString CaminhoPorta(const QString &porta)
{
    QString nome = porta.trimmed().toUpper();
    if (nome.endsWith(QLatin1Char(':')))
        nome.chop(1);
    static const QRegularExpression dispositivo(QStringLiteral("^(LPT([1-9])|PRN|COM([1-9][0-9]?))$"));
    const auto m = dispositivo.match(nome);
    if (!m.hasMatch())
        return porta;
    const QString configurado = Configuracao(QStringLiteral("Portas/") + nome).toString().trimmed();
    if (!configurado.isEmpty())
        return configurado;
    if (nome == QLatin1String("PRN"))
        return CaminhoPorta(QStringLiteral("LPT1"));
    if (!m.captured(2).isEmpty())
        return QStringLiteral("/dev/lp%1").arg(m.captured(2).toInt() - 1);
    return QStringLiteral("/dev/ttyS%1").arg(m.captured(3).toInt() - 1);
}

bool PortaTcp(const QString &porta, QString *host, quint16 *numero)
{
    static const QRegularExpression tcp(QStringLiteral("^([^/\\\\:\\s]+):([0-9]{1,5})$"));
    const auto m = tcp.match(porta.trimmed());
    if (!m.hasMatch())
        return false;
    const int n = m.captured(2).toInt();
    if (n <= 0 || n > 65535)
        return false;
    if (host)
        *host = m.captured(1);
    if (numero)
        *numero = static_cast<quint16>(n);
    return true;
}

QString MensagemAtribuirPorta(const QString &porta)
{
    return QStringLiteral("Problemas ao abrir conexão com a porta ") + porta + QStringLiteral(" da impressora !");
}

QString MensagemAtribuirPorta(const PortaImpressora &saida, const QString &porta)
{
    QString texto = MensagemAtribuirPorta(porta);
    if (saida.recusada() && !saida.erro().isEmpty())
        texto += QLatin1Char('\n') + saida.erro();
    return texto;
}

namespace {

QString semBarras(QString nome)
{
    nome.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return nome.trimmed();
}

// The target a share name is mapped to, or an empty text.
QString compartilhamentoMapeado(const QString &porta)
{
    const QString nome = semBarras(porta);
    const QString mapa = Configuracao(QStringLiteral("Impressora/Compartilhamentos"))
                             .toStringList()
                             .join(QLatin1Char(';'));
    for (const QString &par : mapa.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype igual = par.indexOf(QLatin1Char('='));
        if (igual <= 0)
            continue;
        if (semBarras(par.left(igual)).compare(nome, Qt::CaseInsensitive) == 0)
            return par.mid(igual + 1).trimmed();
    }
    return {};
}

enum class ClasseDispositivo { Nenhum, Impressora, Outro };

// What a path names, by the device it leads to (links followed, so udev's names such as
// /dev/serial/by-id/... count as the port they stand for). A label may go only to a line a
// printer hangs on: serial ports (ttyS, ttyUSB, ttyACM, the low-density serial ports of other
// boards), virtual serial ports (pseudo-terminals, as network serial servers and port
// redirectors provide them), parallel ports (lp) and USB printers (usb/lp). Any other device
// (a watchdog, a console, memory, /dev/null) is refused, whatever its name.
ClasseDispositivo dispositivoDe(const QString &caminho)
{
    struct stat st;
    const QByteArray nativo = QFile::encodeName(caminho);
    if (::stat(nativo.constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return ClasseDispositivo::Nenhum;
    const unsigned maior = major(st.st_rdev);
    const unsigned menor = minor(st.st_rdev);
    const bool impressora = (maior == 4 && menor >= 64) ||    // ttyS (below 64: consoles)
                            maior == 6 ||                     // lp
                            (maior == 180 && menor < 16) ||   // usb/lp
                            maior == 188 || maior == 166 ||   // ttyUSB, ttyACM
                            maior == 204 ||                   // low-density serial ports
                            (maior >= 136 && maior <= 143);   // pseudo-terminal ends
    return impressora ? ClasseDispositivo::Impressora : ClasseDispositivo::Outro;
}

DestinoPorta recusar(const QString &motivo)
{
    DestinoPorta d;
    d.motivo = motivo;
    return d;
}

DestinoPorta resolver(const QString &porta, bool mapeada)
{
    const QString nome = porta.trimmed();
    if (nome.isEmpty())
        return recusar(QStringLiteral("Porta da impressora não informada."));
    // Only a share name (\\server\printer) can be mapped: the setting is not read for every
    // label to a plain port.
    if (!mapeada && semBarras(nome).startsWith(QLatin1String("//"))) {
        const QString alvo = compartilhamentoMapeado(nome);
        if (!alvo.isEmpty())
            return resolver(alvo, true);
    }
    DestinoPorta d;
    if (nome == QLatin1String("TSPRN")) {
        d.tipo = DestinoPorta::Sistema;
        return d;
    }
    if (PortaTcp(nome, &d.caminho, &d.portaTcp)) {
        d.tipo = DestinoPorta::Tcp;
        return d;
    }
    if (nome.startsWith(QLatin1String("fila:"), Qt::CaseInsensitive)) {
        d.tipo = DestinoPorta::Fila;
        d.caminho = nome.mid(5).trimmed();
        return d;
    }
    const QString dispositivo = CaminhoPorta(nome);
    if (dispositivo != nome) {
        // a Windows device name: the device the installation maps it to
        d.tipo = DestinoPorta::Dispositivo;
        d.caminho = dispositivo;
        return d;
    }
    if (nome.contains(QLatin1Char('\\')))
        return recusar(QStringLiteral("A porta \"%1\" não está mapeada para uma impressora desta "
                                      "instalação (Impressora/Compartilhamentos).")
                           .arg(nome));
    if (QDir::isAbsolutePath(nome)) {
        switch (dispositivoDe(nome)) {
        case ClasseDispositivo::Impressora:
            d.tipo = DestinoPorta::Dispositivo;
            d.caminho = nome;
            return d;
        case ClasseDispositivo::Outro:
            return recusar(QStringLiteral("O dispositivo \"%1\" não é uma porta serial, paralela "
                                          "ou de impressora USB.")
                               .arg(nome));
        case ClasseDispositivo::Nenhum:
            break;
        }
    }

    // A file, only inside the folder the installation names: a name from the ERP's tables must
    // not overwrite any other file of the machine.
    const QString pasta =
        Configuracao(QStringLiteral("Impressora/PastaArquivos")).toString().trimmed();
    if (pasta.isEmpty())
        return recusar(QStringLiteral("A porta \"%1\" não é um dispositivo, impressora ou fila "
                                      "permitidos nesta instalação.")
                           .arg(nome));
    const QString raiz = QFileInfo(pasta).canonicalFilePath();
    if (raiz.isEmpty())
        return recusar(
            QStringLiteral("A pasta de arquivos de impressão \"%1\" não existe.").arg(pasta));
    const QString caminho = QDir::cleanPath(QDir(raiz).absoluteFilePath(nome));
    // The path with the links of its existing folders resolved must lie inside the allowed
    // folder; the file itself must not be a link leading elsewhere.
    QString existente = QFileInfo(caminho).absolutePath();
    QString resto = QFileInfo(caminho).fileName();
    while (!QFileInfo::exists(existente) && !QDir(existente).isRoot()) {
        resto = QFileInfo(existente).fileName() + QLatin1Char('/') + resto;
        existente = QFileInfo(existente).absolutePath();
    }
    const QString real =
        QDir::cleanPath(QFileInfo(existente).canonicalFilePath() + QLatin1Char('/') + resto);
    const bool dentro = real.startsWith(raiz + QLatin1Char('/'));
    if (!dentro || QFileInfo(caminho).isSymLink())
        return recusar(QStringLiteral("A porta \"%1\" fica fora da pasta de arquivos de impressão "
                                      "permitida (%2).")
                           .arg(nome, raiz));
    d.tipo = DestinoPorta::Arquivo;
    d.caminho = caminho;
    return d;
}

} // namespace

DestinoPorta ResolverPorta(const QString &porta)
{
    return resolver(porta, false);
}

QString MensagemAbrirPorta(const QString &porta)
{
    return QStringLiteral("Problemas ao abrir a porta ") + porta + QStringLiteral(" da impressora !");
}

QString MensagemEnviarDados()
{
    return QStringLiteral("Problemas ao enviar dados para a impressora !");
}

QString MensagemFecharPorta()
{
    return QStringLiteral("Problemas ao fechar a conexão com a impressora !");
}

