/*
 * Sends label text to a printer port, whatever kind of target the port leads to. PortaImpressora
 * resolves the port into a target object for a file or device, a spooler queue, a TCP printer or
 * the system printer, then passes the calls on to it in the order atribuir, abrir, escrever,
 * fechar. Closing is a real step of the printing: the queue target submits its job there, and the
 * TCP target learns there whether the printer dropped the label. Two functions at the end send a
 * whole file, one through a port and one straight to the spooler, and both sending paths advance a
 * counter kept per thread.
 */
#include "SaidaImpressora.h"

#include "CodificacaoAnsi.h"
#include "Configuracao.h"
#include "Spooler.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// How long a label's end waits for the printer to close its side of the link.
constexpr int ESPERA_FIM_IMPRESSORA_MS = 500;

// A setting that is no number, or is 0 or less, falls back to 5000 ms, so a wait is never endless
// or empty.
int tempoLimiteTcp()
{
    bool ok = false;
    const int ms = Configuracao(QStringLiteral("Impressora/TempoLimiteTcp"), 5000).toInt(&ok);
    return ok && ms > 0 ? ms : 5000;
}

// The pair \r\n is tried before the single characters, so "A\r\nB" gives two lines and not three.
// A line end at the end of the text gives a last empty line.
QStringList linhasDoTexto(const QString &texto)
{
    static const QRegularExpression fimLinha(QStringLiteral("\r\n|\n|\r"));
    return texto.split(fimLinha);
}

} // namespace

// ---------------------------------------------------------------------------------------------

struct PortaImpressora::Alvo
{
    // Virtual because the targets are held and destroyed through this base type.
    virtual ~Alvo() = default;
    virtual bool abrir(QString &erro) = 0;
    // Takes the label twice, encoded and as text: the system printer draws the text, the other
    // targets send the bytes.
    virtual bool escrever(const QByteArray &bytes, const QString &texto, QString &erro) = 0;
    // Must return true for a target that was never opened, since the port's fechar() and
    // destructor call it without asking aberto() first.
    virtual bool fechar(QString &erro) = 0;
    virtual bool aberto() const = 0;
    Codificacao codificacao = Utf8;
};

namespace {

// Serves device nodes and plain files alike, since both are opened and written by path.
class AlvoArquivo : public PortaImpressora::Alvo
{
public:
    explicit AlvoArquivo(const QString &caminho) : m_arquivo(caminho) {}
    bool abrir(QString &erro) override
    {
        // Devices ignore the truncation; plain files are overwritten as a new label.
        if (!m_arquivo.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            erro = m_arquivo.errorString();
            return false;
        }
        return true;
    }
    bool escrever(const QByteArray &bytes, const QString &, QString &erro) override
    {
        // Flushing on each write makes an error that the system reports on writing show up in this
        // call, instead of waiting for the close.
        if (m_arquivo.write(bytes) != bytes.size() || !m_arquivo.flush()) {
            erro = m_arquivo.errorString();
            return false;
        }
        return true;
    }
    bool fechar(QString &erro) override
    {
        if (!m_arquivo.isOpen())
            return true;
        const bool ok = m_arquivo.flush();
        if (!ok)
            erro = m_arquivo.errorString();
        m_arquivo.close();
        // The error state is read after close(), so that a failure of the closing itself counts
        // too.
        return ok && m_arquivo.error() == QFileDevice::NoError;
    }
    bool aberto() const override { return m_arquivo.isOpen(); }

private:
    QFile m_arquivo;
};

// A spooler queue: the label is collected and handed over as one raw job when it is closed.
class AlvoFila : public PortaImpressora::Alvo
{
public:
    explicit AlvoFila(const QString &fila) : m_fila(fila) {}
    bool abrir(QString &erro) override
    {
        if (!m_arquivo.open()) {
            erro = m_arquivo.errorString();
            return false;
        }
        return true;
    }
    bool escrever(const QByteArray &bytes, const QString &, QString &erro) override
    {
        // No flush is needed for each piece, because nobody reads the file before fechar().
        if (m_arquivo.write(bytes) != bytes.size()) {
            erro = m_arquivo.errorString();
            return false;
        }
        return true;
    }
    bool fechar(QString &erro) override
    {
        if (!m_arquivo.isOpen())
            return true;
        // The spooler is given a file name, so the buffered bytes must be on file before the
        // hand-over. Once closed, the target no longer counts as open, and a second fechar() does
        // not submit the job again.
        const bool gravou = m_arquivo.flush();
        m_arquivo.close();
        if (!gravou) {
            erro = m_arquivo.errorString();
            return false;
        }
        // A port written as just "fila:" arrives with an empty queue name and takes the configured
        // one.
        QString destino = m_fila;
        if (destino.isEmpty())
            destino = Configuracao(QStringLiteral("Impressora/Spool")).toString().trimmed();
        // Closing a QTemporaryFile does not delete it. The file goes with this object, so it is
        // still there while the spooler call runs.
        const spooler::ResultadoSpool r =
            spooler::EnviarArquivo(m_arquivo.fileName(), destino, QStringLiteral("Etiqueta"));
        if (!r.ok())
            erro = r.detalhe;
        return r.ok();
    }
    bool aberto() const override { return m_arquivo.isOpen(); }

private:
    QString m_fila;
    QTemporaryFile m_arquivo;
};

// Works in blocking calls: each step waits for the socket, so no event loop is needed. The steps
// share m_escritaFalhou, through which a failed write tells fechar() not to wait or complain
// again.
class AlvoTcp : public PortaImpressora::Alvo
{
public:
    AlvoTcp(const QString &host, quint16 porta) : m_host(host), m_porta(porta) {}
    bool abrir(QString &erro) override
    {
        m_socket.connectToHost(m_host, m_porta);
        if (!m_socket.waitForConnected(tempoLimiteTcp())) {
            erro = m_socket.errorString();
            // Abandons the attempt, so that no half-made connection is left behind.
            m_socket.abort();
            return false;
        }
        return true;
    }
    bool escrever(const QByteArray &bytes, const QString &, QString &erro) override
    {
        // This only places the bytes in the socket's own buffer; the loop below is what gets them
        // sent.
        if (m_socket.write(bytes) != bytes.size()) {
            erro = m_socket.errorString();
            m_escritaFalhou = true;
            return false;
        }
        while (m_socket.bytesToWrite() > 0) {
            // The limit applies to each wait, not to the whole label: with 5000 ms, three waits of
            // 4 seconds each pass, although the label takes 12.
            if (!m_socket.waitForBytesWritten(tempoLimiteTcp())) {
                erro = m_socket.errorString();
                m_escritaFalhou = true;
                return false;
            }
        }
        return true;
    }
    bool fechar(QString &erro) override
    {
        if (m_socket.state() == QAbstractSocket::UnconnectedState) {
            // The printer went first: a raw printer reads until the sender's end, so one that
            // closed before it dropped the label (a failed write said so already).
            if (m_escritaFalhou || m_socket.error() != QAbstractSocket::RemoteHostClosedError)
                return true;
            erro = m_socket.errorString();
            return false;
        }
        if (m_escritaFalhou) {
            // The failed write said so already, and waited its time; what is left is dropped.
            m_socket.abort();
            return true;
        }
        // escrever() left nothing unsent, but written is not received: the bytes sit in the
        // kernel's buffers when the printer drops the link. Our end is closed for writing and
        // the printer's end awaited: one that read the whole label closes its side; one that
        // dropped it resets the connection.
        const bool completo = aguardarFimDaImpressora(erro);
        m_socket.abort();
        return completo;
    }
    bool aberto() const override { return m_socket.state() == QAbstractSocket::ConnectedState; }

private:
    bool aguardarFimDaImpressora(QString &erro)
    {
        const int fd = int(m_socket.socketDescriptor());
        if (fd < 0)
            return true; // nothing more to learn: the label was handed over
        // Ends only our sending direction. The receiving direction stays open, which is what lets
        // the printer's answer be read below.
        if (::shutdown(fd, SHUT_WR) != 0) {
            // Already reset by the printer: the error it left says why.
            int pendente = 0;
            socklen_t tamanho = sizeof pendente;
            // Saved before getsockopt(), which may overwrite errno. It is the fallback when the
            // socket holds no pending error.
            const int codigo = errno;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pendente, &tamanho) != 0 || pendente == 0)
                pendente = codigo;
            erro = QString::fromLocal8Bit(std::strerror(pendente));
            return false;
        }
        // A printer answers our end at once, with its own end or a reset; one that keeps the
        // link open is not waited on for long, or every label of the line would wait with it.
        QDeadlineTimer prazo(std::min(tempoLimiteTcp(), ESPERA_FIM_IMPRESSORA_MS));
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // Each round passes the time that is left, so an interruption or a few status bytes do
            // not start the wait anew. poll() also wakes for a hang-up or a reset without being
            // asked to, and recv() then tells which it was.
            const int r = ::poll(&p, 1, int(prazo.remainingTime()));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return true; // a printer that keeps the link open got every byte we sent
            char resposta[256];
            const ssize_t n = ::recv(fd, resposta, sizeof resposta, 0);
            // Zero bytes mean that the printer closed its side in the normal way.
            if (n == 0)
                return true;
            if (n > 0 || errno == EINTR || errno == EAGAIN)
                continue; // status bytes some printers send back
            // What remains is a real error, such as a connection reset, and means that the label
            // was not taken whole.
            erro = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }

    QString m_host;
    quint16 m_porta;
    QTcpSocket m_socket;
    // Set by a failed write and read by fechar(), so that one failure is not reported twice.
    bool m_escritaFalhou = false;
};

// The system printer prints text lines on pages with the printer's default font and margins.
// Impressora/SistemaPdf names a PDF file to print into instead of the default printer.
class AlvoSistema : public PortaImpressora::Alvo
{
public:
    bool abrir(QString &erro) override
    {
        const QString pdf = Configuracao(QStringLiteral("Impressora/SistemaPdf")).toString().trimmed();
        if (!pdf.isEmpty()) {
            m_printer = std::make_unique<QPrinter>();
            m_printer->setOutputFormat(QPrinter::PdfFormat);
            m_printer->setOutputFileName(pdf);
        } else {
            const QPrinterInfo padrao = QPrinterInfo::defaultPrinter();
            if (padrao.isNull()) {
                erro = QStringLiteral("nenhuma impressora padrão");
                return false;
            }
            m_printer = std::make_unique<QPrinter>(padrao);
        }
        // Painting must have begun before the font and page measures used by escrever() mean
        // anything, so a printer that does not accept a painter counts as not opened.
        if (!m_printer->isValid() || !m_painter.begin(m_printer.get())) {
            erro = QStringLiteral("a impressora não pôde ser aberta");
            m_printer.reset();
            return false;
        }
        m_y = 0;
        return true;
    }
    bool escrever(const QByteArray &, const QString &texto, QString &erro) override
    {
        if (!m_painter.isActive()) {
            erro = QStringLiteral("impressora não aberta");
            return false;
        }
        const QFontMetrics fm = m_painter.fontMetrics();
        const QRect pagina = m_painter.viewport();
        for (const QString &linha : linhasDoTexto(texto)) {
            // On a page 100 high, with a font height of 20 and a line spacing of 22, lines start
            // at 0, 22, 44 and 66; at 88 the line would end at 108, so it opens a new page. The
            // test for m_y > 0 keeps a line taller than the page from asking for new pages without
            // being drawn.
            if (m_y + fm.height() > pagina.height() && m_y > 0) {
                if (!m_printer->newPage()) {
                    erro = QStringLiteral("falha ao iniciar nova página");
                    return false;
                }
                m_y = 0;
            }
            // drawText() takes the baseline, so the ascent is added to make m_y the top of the
            // line.
            m_painter.drawText(0, m_y + fm.ascent(), linha);
            // The position is kept between calls, so the next text continues below this one. A
            // text ending in a line end also advances by its last empty line.
            m_y += fm.lineSpacing();
        }
        return true;
    }
    bool fechar(QString &erro) override
    {
        if (!m_painter.isActive())
            return true;
        // The painter must end before the printer it paints on is destroyed, hence the reset()
        // further down.
        const bool ok = m_painter.end();
        if (!ok)
            erro = QStringLiteral("falha ao concluir a impressão");
        m_printer.reset();
        return ok;
    }
    bool aberto() const override { return m_painter.isActive(); }

private:
    // Declared before the painter on purpose: members are destroyed in reverse order, so the
    // painter goes first and never outlives its device.
    std::unique_ptr<QPrinter> m_printer;
    QPainter m_painter;
    int m_y = 0;
};

} // namespace

namespace {
// One counter per thread, so labels sent by other threads do not disturb the count that a caller
// compares.
thread_local quint64 enviosNestaThread = 0;
} // namespace

// Counts attempts, failed ones included, and is not reset here. To learn whether a piece of work
// sent anything, compare two readings taken on the same thread.
quint64 EnviosAImpressoraNestaThread()
{
    return enviosNestaThread;
}

PortaImpressora::PortaImpressora() = default;

// Closes whatever the caller left open and drops the outcome, as there is nobody left to tell. For
// a queue this still submits the label collected so far.
PortaImpressora::~PortaImpressora()
{
    if (m_alvo) {
        QString ignorado;
        m_alvo->fechar(ignorado);
    }
}

bool PortaImpressora::atribuir(const QString &porta, bool sistema, Codificacao codificacao)
{
    // The old target is destroyed without its fechar(), so a port must be closed before it is
    // assigned again, or a label collected for a queue is not submitted.
    m_alvo.reset();
    m_erro.clear();
    m_recusada = false;
    // With this flag the port name is not looked at, so it may even be empty.
    if (sistema) {
        m_alvo = std::make_unique<AlvoSistema>();
    } else {
        if (porta.trimmed().isEmpty()) {
            m_erro = QStringLiteral("porta não informada");
            return false;
        }
        const DestinoPorta d = ResolverPorta(porta);
        switch (d.tipo) {
        case DestinoPorta::Recusado:
            m_erro = d.motivo;
            // Sets a refusal by the port rules apart from a missing name: MensagemAtribuirPorta
            // adds the reason to the operator's message only for a refusal.
            m_recusada = true;
            return false;
        case DestinoPorta::Sistema:
            m_alvo = std::make_unique<AlvoSistema>();
            break;
        case DestinoPorta::Tcp:
            m_alvo = std::make_unique<AlvoTcp>(d.caminho, d.portaTcp);
            break;
        case DestinoPorta::Fila:
            m_alvo = std::make_unique<AlvoFila>(d.caminho);
            break;
        // By now both are just a path to open and write.
        case DestinoPorta::Dispositivo:
        case DestinoPorta::Arquivo:
            m_alvo = std::make_unique<AlvoArquivo>(d.caminho);
            break;
        }
    }
    // Set here for all kinds of target at once, before any text can be encoded.
    m_alvo->codificacao = codificacao;
    return true;
}

bool PortaImpressora::abrir()
{
    if (!m_alvo) {
        m_erro = QStringLiteral("porta não atribuída");
        return false;
    }
    return m_alvo->abrir(m_erro);
}

bool PortaImpressora::escrever(const QString &texto)
{
    // Checked before encoding and counting, so a call on a closed port does not count as a send.
    if (!m_alvo || !m_alvo->aberto()) {
        m_erro = QStringLiteral("porta não aberta");
        return false;
    }
    const QByteArray bytes = m_alvo->codificacao == Utf8 ? texto.toUtf8() : CodificarAnsi(texto);
    // Counted before the result is known, because a write that fails may already have put part of
    // the label out.
    ++enviosNestaThread;
    return m_alvo->escrever(bytes, texto, m_erro);
}

bool PortaImpressora::fechar()
{
    if (!m_alvo)
        return true;
    return m_alvo->fechar(m_erro);
}

bool PortaImpressora::aberta() const
{
    return m_alvo && m_alvo->aberto();
}

// ---------------------------------------------------------------------------------------------

bool EnviarArquivoPorta(const QString &arquivo, const QString &porta, const MostradorMensagem &mensagem)
{
    // This is also the return value: true means that something went wrong.
    bool falhou = false;
    // The failure is recorded even when the caller gave no way to show messages.
    auto avisar = [&](const QString &texto) {
        falhou = true;
        if (mensagem)
            mensagem(texto, 20);
    };
    // A file that does not exist is a failure, but one without a message.
    if (!QFileInfo::exists(arquivo))
        return true;

    QString texto;
    {
        const QString citado = QLatin1Char('"') + arquivo + QLatin1Char('"') + QLatin1Char('!');
        QFile f(arquivo);
        if (arquivo.trimmed().isEmpty()) {
            avisar(QStringLiteral("Problemas ao acessar o arquivo de impressão ") + citado);
        } else if (!f.open(QIODevice::ReadOnly)) {
            avisar(QStringLiteral("Problemas ao ler o arquivo de impressão ") + citado);
        } else {
            const QByteArray bytes = f.readAll();
            if (f.error() != QFileDevice::NoError)
                avisar(QStringLiteral("Problemas ao ler o arquivo de impressão ") + citado);
            // Line ends are dropped: the label's lines reach the printer joined.
            texto = linhasDoTexto(DecodificarAnsi(bytes)).join(QString());
        }
    }
    // An empty file, or one holding nothing but line ends, sends nothing and is no failure.
    if (texto.isEmpty())
        return falhou;

    // Decided before the port is resolved, because there PRN would lead to the first parallel port
    // and not to the system printer. "PRN:" with its colon does not match and is resolved as a
    // port.
    const QString nome = porta.trimmed().toUpper();
    const bool sistema = nome == QLatin1String("TSPRN") || nome == QLatin1String("PRN");
    PortaImpressora saida;
    if (!saida.atribuir(porta, sistema, PortaImpressora::Ansi)) {
        avisar(MensagemAtribuirPorta(saida, porta));
        return falhou;
    }
    if (!saida.abrir()) {
        avisar(MensagemAbrirPorta(porta));
        return falhou;
    }
    // The joined text gets a single line end. Closing follows even after a failed write, so that
    // the target is released and a problem in closing is told as well.
    if (!saida.escrever(texto + QStringLiteral("\r\n")))
        avisar(MensagemEnviarDados());
    if (!saida.fechar())
        avisar(MensagemFecharPorta());
    return falhou;
}

// Returns 0 on success, otherwise the spooler's code. Unlike the port route, the file goes by
// name, with no decoding or joining of lines here.
int EnviarArquivoSpool(const QString &arquivo, const QString &impressora, const MostradorMensagem &mensagem)
{
    QString destino = impressora.trimmed();
    if (destino.isEmpty())
        destino = Configuracao(QStringLiteral("Impressora/Spool")).toString().trimmed();
    const QFileInfo info(arquivo);
    // Counted before the hand-over, so a refused job also counts as an attempt.
    ++enviosNestaThread;
    const spooler::ResultadoSpool r = spooler::EnviarArquivo(arquivo, destino, info.fileName());
    if (r.ok())
        return 0;
    const QString codigo = QStringLiteral("\r\rCódigo Técnico do Erro => ") + QString::number(r.codigo);
    QString texto;
    // The stage that failed picks the message. Only the one for a printer that was not found
    // leaves out the technical code.
    switch (r.etapa) {
    case spooler::ResultadoSpool::Abrir:
        texto = QStringLiteral("Impressora Padrão não localizada !\rCaso não exista impressora Padrão "
                               "Instale uma ou use impressão diretamente para porta da Impressora "
                               "selecionando por exemplo a porta \"LPT1\"!");
        break;
    case spooler::ResultadoSpool::Adicionar:
        texto = QStringLiteral("Problemas ao adicionar a impressão na fila de Impressão!") + codigo;
        break;
    case spooler::ResultadoSpool::Transferir:
        texto = QStringLiteral("Problemas ao transferir dados da impressão para fila de Impressão!") + codigo;
        break;
    case spooler::ResultadoSpool::Escalonar:
    case spooler::ResultadoSpool::Concluido:
        texto = QStringLiteral("Problemas ao escalonar impressão na fila de Impressão!") + codigo;
        break;
    }
    if (mensagem)
        mensagem(texto, 9);
    return r.codigo;
}
