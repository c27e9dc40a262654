#pragma once
// Printer output: a label leaves the station as bytes on a port (device or file path, or a raw
// TCP printer "host:port"), as text lines on the system printer ("TSPRN"), or as a spooled job.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

// Shows one operator message (text, font size); the senders below report through it.
using MostradorMensagem = std::function<void(const QString &texto, int tamanhoFonte)>;

// Windows device names (LPT1..LPT9, PRN, COM1..COM99, with or without the trailing colon) become
// the Linux path of the setting Portas/<NAME>; without one, LPTn -> /dev/lp(n-1), PRN -> LPT1,
// COMn -> /dev/ttyS(n-1). Any other name is returned unchanged.
QString CaminhoPorta(const QString &porta);

// "host:port" (no path separators, numeric port): a raw TCP label printer.
bool PortaTcp(const QString &porta, QString *host = nullptr, quint16 *numero = nullptr);

// What a printer port name stands for on this installation. A port name comes from the ERP's
// tables, so it only ever reaches what the installation allows: the system printer ("TSPRN"),
// a raw TCP printer ("host:port"), a spooler queue ("fila:NAME", empty NAME: the default), a
// Windows device name mapped by CaminhoPorta, the path of a serial, parallel or USB printer
// port (ttyS, ttyUSB, ttyACM, low-density serial, pseudo-terminal, lp, usb/lp: told by the
// device's numbers, links followed; any other device is refused), or a file inside the folder
// of the setting Impressora/PastaArquivos (none by default).
// Windows share names (\\server\printer) are mapped to any of these by the setting
// Impressora/Compartilhamentos: "NAME=TARGET" pairs separated by ";" (names compared without
// regard to case, "/" standing for "\").
struct DestinoPorta
{
    enum Tipo { Recusado, Sistema, Tcp, Fila, Dispositivo, Arquivo };
    Tipo tipo = Recusado;
    QString caminho; // device or file path, queue name, TCP host
    quint16 portaTcp = 0;
    QString motivo; // why a port was refused, for the operator
};
DestinoPorta ResolverPorta(const QString &porta);

// One printer target opened for one label. The steps report separately because the operator
// messages name the step that failed.
class PortaImpressora
{
public:
    enum Codificacao { Utf8, Ansi };
    PortaImpressora();
    ~PortaImpressora();
    PortaImpressora(const PortaImpressora &) = delete;
    PortaImpressora &operator=(const PortaImpressora &) = delete;

    // sistema: the system printer instead of the named port.
    bool atribuir(const QString &porta, bool sistema, Codificacao codificacao);
    bool abrir();
    bool escrever(const QString &texto);
    bool fechar(); // also after a failed write; true when nothing was open
    bool aberta() const;
    QString erro() const { return m_erro; }
    // The port names nothing this installation allows (erro() says why).
    bool recusada() const { return m_recusada; }

    struct Alvo; // file or device, TCP printer, system printer

private:
    std::unique_ptr<Alvo> m_alvo;
    QString m_erro;
    bool m_recusada = false;
};

// How many times this thread has handed bytes to a printer (a port written to, a job given to
// the spooler), whether or not they arrived: a job compares it before and after to tell
// whether anything of it may have printed.
quint64 EnviosAImpressoraNestaThread();

// Message texts of the port steps. A refused port gets the reason on a second line.
QString MensagemAtribuirPorta(const QString &porta);
QString MensagemAtribuirPorta(const PortaImpressora &saida, const QString &porta);
QString MensagemAbrirPorta(const QString &porta);
QString MensagemEnviarDados();
QString MensagemFecharPorta();

// Sends a label file written in the ANSI code page to a port: its lines joined without
// separators, then CR LF. "TSPRN" and "PRN" print through the system printer. Every failure is
// shown (font 20) and the step goes on. Returns true when it failed (also, silently, for a
// missing file) and false when the label was sent or the file was empty.
bool EnviarArquivoPorta(const QString &arquivo, const QString &porta, const MostradorMensagem &mensagem);

// Hands a label file to the spooler as a raw job of the named printer (empty: the setting
// Impressora/Spool, else the default destination). Returns 0 when the job was scheduled,
// otherwise a non-zero error code after showing the failing step's message (font 9).
int EnviarArquivoSpool(const QString &arquivo, const QString &impressora, const MostradorMensagem &mensagem);
