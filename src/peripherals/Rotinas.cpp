/*
 * Turns a workstation's parameter row into device settings, and uses them to open, probe and close
 * its serial ports and its scale socket. CarregarParametrizacaoPeriferico fills the structure that
 * the configuring functions take; when no row was found they load the serial settings from a file
 * that FecharDispositivo writes as it closes an open port. A scale on a socket needs two steps,
 * ConfigurarPortaBalanca to start the connection and VerificarConexaoSocket to learn its outcome.
 * DetectarPortaSerialBalanca looks for a serial scale that has moved to another port and records
 * where it was found. Problems are shown to the user in message boxes, and the functions answer
 * with a bool or an empty text.
 */
#include "Rotinas.h"

#include "BancoDados.h"
#include "Dialogos.h"
#include "Dispositivos.h"
#include "NomeConsulta.h"
#include "Q_ParametrizacaoPeriferico.h"
#include "Relogio.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSqlRecord>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <limits>

namespace {

// The function is called through a SELECT, and its result is not read. The casts fix the argument
// types, so the database resolves the call whatever types the driver binds.
const QString Q_SetarPortaSerialBalanca = QStringLiteral(
    "SELECT kalda_pcp.pkg_parametro_balanca_item_setar_porta_serial_balanca(\n"
    "         p_id_parametro_balanca_item => :p_id_parametro_balanca_item::numeric,\n"
    "         p_porta => :p_porta::varchar)");

const QString TITULO_AVISO = QStringLiteral("Aviso");
const QString DISPOSITIVO_DESCONHECIDO =
    QStringLiteral("Dispositivo desconhecido.\nEntre em contato com o suporte técnico!");
const QString BALANCA_NAO_LOCALIZADA =
    QStringLiteral("Atenção! Balança não localizada! Verifique se a Balança está ligada e "
                   "conectada na Estação de Trabalho!!");

// A silent port costs about 31 × 4 = 124 ms in TestarPortaSerial. A search that finds nothing pays
// this for the configured port, for each candidate that opens, and once more for the return: with
// five candidates, about 7 × 124 = 868 ms.
constexpr int TENTATIVAS_LEITURA_TESTE = 31;
constexpr int PAUSA_LEITURA_TESTE_MS = 4;
constexpr int TAMANHO_LEITURA_TESTE = 1024;

// Rates accepted for the scale; the reader has its own, shorter list below. A rate outside the
// list is not an error, configurarSerial just leaves the port's present rate alone.
const QList<qint32> BAUDS_BALANCA = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                     19200, 38400, 56000, 57600, 115200, 128000, 256000};
const QList<qint32> BAUDS_LEITOR = {2400, 4800, 9600, 14400, 19200, 38400};

void advertencia(const QString &texto)
{
    CaixaMensagem(texto, TITULO_ADVERTENCIA, QMessageBox::Warning, QMessageBox::Ok);
}

QString mensagemPortaIndisponivel(const QString &porta)
{
    return QStringLiteral("Porta de Comunicação parametrizada \"") + porta +
           QStringLiteral("\" não existe ou está indisponível.");
}

// Windows-style port names ("com3") are case-free and kept upper-cased; every other name keeps
// its case, as Linux device names are case-sensitive ("ttyUSB0").
QString nomePorta(const QString &porta)
{
    // Static, so the pattern is compiled once. It is anchored at both ends: "com3" matches and
    // becomes "COM3", while "com3a" or "/dev/com3" keeps its case.
    static const QRegularExpression windows(QStringLiteral("^\\s*(COM|LPT)[0-9]+\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return windows.match(porta).hasMatch() ? porta.toUpper() : porta;
}

// Whole numbers from numeric columns: rounded half to even, as the ERP reads them; a value out
// of range wraps like the integer it lands in instead of being undefined.
qint64 inteiro64(double v)
{
    if (!std::isfinite(v))
        return 0;
    v = std::nearbyint(v);
    // Slightly below 2^63 (about 9.223e18), so the cast to qint64 is always defined. Larger
    // magnitudes give 0, as do NaN and the infinities above.
    constexpr double limite = 9.2e18;
    if (v > limite || v < -limite)
        return 0;
    return qint64(v);
}

// One result row read by column name, with NULL turned into an empty text or 0. A column missing
// from the row throws instead of reading as 0, so a column dropped from or renamed in the
// statement shows at the first load. It holds its own copy of the record and does not depend on
// the query's cursor.
class LinhaParametros
{
public:
    explicit LinhaParametros(const QSqlRecord &r) : m_r(r) {}

    QVariant valor(const char *coluna) const
    {
        const QString nome = QString::fromLatin1(coluna);
        const int i = m_r.indexOf(nome);
        if (i < 0)
            throw ErroBanco(QStringLiteral("CarregarParametrizacaoPeriferico"),
                            QStringLiteral("Campo \"%1\" não encontrado.").arg(nome));
        return m_r.value(i);
    }
    QString texto(const char *c) const
    {
        const QVariant v = valor(c);
        return v.isNull() ? QString() : v.toString();
    }
    double real(const char *c) const
    {
        const QVariant v = valor(c);
        return v.isNull() ? 0.0 : v.toDouble();
    }
    // Goes through unsigned types so that only the low 32 bits are kept: 4294967297 (2^32 + 1)
    // becomes 1, and 2.5 becomes 2 because inteiro64 has rounded it first.
    qint32 inteiro(const char *c) const { return qint32(quint32(quint64(inteiro64(real(c))))); }
    // The same with the low 16 bits: 40000 becomes -25536.
    qint16 curto(const char *c) const { return qint16(quint16(quint64(inteiro64(real(c))))); }
    // Flags are true for exactly 1; NULL, 0 and any other number read as false.
    bool um(const char *c) const { return inteiro(c) == 1; }

private:
    QSqlRecord m_r;
};

QSerialPort::Parity paridadeSerial(TParidadePeriferico p)
{
    // No default label, so a compiler that checks enum switches can point out a parity added
    // later. A value outside the enum ends as NoParity.
    switch (p) {
    case ppPar:
        return QSerialPort::EvenParity;
    case ppImpar:
        return QSerialPort::OddParity;
    case ppMarca:
        return QSerialPort::MarkParity;
    case ppEspaco:
        return QSerialPort::SpaceParity;
    case ppNenhum:
        break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::FlowControl fluxoSerial(TControleFluxo f)
{
    switch (f) {
    case cfHardware:
        return QSerialPort::HardwareControl;
    case cfSoftware:
        return QSerialPort::SoftwareControl;
    case cfNenhum:
        break;
    }
    return QSerialPort::NoFlowControl;
}

// Applies line settings to a port without opening it. Baud rate and data bits are set only when
// acceptable, otherwise the port keeps what it had; stop bits, parity and flow control are
// overwritten on every call.
void configurarSerial(TComPort *porta, const QList<qint32> &bauds, qint32 baud, qint32 bitsDados,
                      double bitsParada, TParidadePeriferico paridade, TControleFluxo fluxo)
{
    if (bauds.contains(baud))
        porta->setBaudRate(baud);
    if (bitsDados >= 5 && bitsDados <= 8)
        porta->setDataBits(QSerialPort::DataBits(bitsDados));
    // Comparing doubles for equality works here because 1.0 and 1.5 have exact binary forms.
    // Whatever else arrives, including the 0 read from a NULL column, selects two stop bits.
    if (bitsParada == 1.0)
        porta->setStopBits(QSerialPort::OneStop);
    else if (bitsParada == 1.5)
        porta->setStopBits(QSerialPort::OneAndHalfStop);
    else
        porta->setStopBits(QSerialPort::TwoStop);
    porta->setParity(paridadeSerial(paridade));
    porta->setFlowControl(fluxoSerial(fluxo));
}

QString arquivoPorta(const QString &pasta)
{
    return QDir(pasta).filePath(ARQUIVO_PORTA);
}

} // namespace

// Case does not matter, but the accent in "ÍMPAR" does. A text that matches none of the names, the
// empty text of a NULL column included, gives ppEspaco, not ppNenhum.
TParidadePeriferico ParidadePeriferico(const QString &texto)
{
    const QString t = texto.toUpper();
    if (t == QLatin1String("NENHUM"))
        return ppNenhum;
    if (t == QLatin1String("PAR"))
        return ppPar;
    if (t == QStringLiteral("ÍMPAR"))
        return ppImpar;
    if (t == QLatin1String("MARCA"))
        return ppMarca;
    return ppEspaco;
}

// Here an unknown or empty text means no flow control, unlike the parity above.
TControleFluxo ControleFluxoPeriferico(const QString &texto)
{
    const QString t = texto.toUpper();
    if (t == QLatin1String("HARDWARE"))
        return cfHardware;
    if (t == QLatin1String("SOFTWARE"))
        return cfSoftware;
    return cfNenhum;
}

TParametrizacaoPeriferico
CarregarParametrizacaoPeriferico(int CodigoEmpresa, const QString &NomeEstacao, int ItemBalanca)
{
    TParametrizacaoPeriferico p;
    // Item 0 asks for the default item or the header alone; another number asks for that item. The
    // second argument brings in the columns that fall back to the scale model.
    Consulta q(QStringLiteral("Q_ParametrizacaoPeriferico"),
               SqlParametrizacaoPeriferico(ItemBalanca == 0, true));
    q.bind(QStringLiteral("NOME_ESTACAO"), NomeEstacao)
        .bind(QStringLiteral("CODIGO_EMPRESA"), CodigoEmpresa)
        .bind(QStringLiteral("ITEM_BALANCA"), ItemBalanca)
        .exec();
    // No row leaves Parametrizado unset, which sends the configuring functions to the settings
    // file.
    if (!q.next())
        return p;

    const LinhaParametros l(q.record());
    p.Parametrizado = true;
    p.ArmazenaBuffer = l.um("ARMAZENA_BUFFER");
    // Model and routine names are upper-cased here, so later comparisons need not care how they
    // were typed.
    p.Balanca = l.texto("NOME_MODELO_BALANCA").toUpper();
    p.TipoRotinaBalanca = l.texto("ROTINA").toUpper();
    p.PortaComunicacao = nomePorta(l.texto("PORTA"));
    p.TempoEspera = l.inteiro("SLEEP");
    // The stability and zero marks are single characters: a longer text is cut to its first, an
    // empty one stays empty.
    p.CaracterEstab = l.texto("CARACTER_ESTAB").left(1);
    p.CaracterOsc = l.texto("CARACTER_ZERADA").left(1);
    p.MascaraStringPeso = l.texto("MASCARA_STRING_PESO");
    p.UtilizaEstabilizacaoBalanca = l.inteiro("UTILIZA_ESTABILIZACAO_BALANCA");
    p.UtilizaEstabilizacaoBalancao = l.inteiro("UTILIZA_ESTABILIZACAO_BALANCAO");
    p.TamanhoBuffer = l.inteiro("TAMANHO_BUFFER");
    p.TamanhoString = l.inteiro("TAMANHO_STRING");
    p.NumeroDecimais = l.inteiro("NUMERO_DECIMAIS");
    p.CaracterInicio = l.inteiro("INICIO_STRING");
    p.CaracterFim = l.inteiro("FIM_STRING");
    p.PosicoesInicioPeso = l.inteiro("POSICOES_PESO");
    p.PosicoesInicioEstab = l.inteiro("POSICOES_ESTAB");
    p.QuantidadeVerificacaoPeso = l.inteiro("QUANTIDADE_VERIFICACAO_PESO");
    p.VariacaoVerificacaoPeso = l.inteiro("VARIACAO_VERIFICACAO_PESO");
    p.BitsSegundos = l.inteiro("BITS_SEGUNDOS");
    p.BitsDados = l.inteiro("BITS_DADOS");
    // Read as a real number because 1.5 stop bits is a possible value that a whole number would
    // lose.
    p.BitsParada = l.real("BITS_PARADA");
    p.Paridade = ParidadePeriferico(l.texto("PARIDADE"));
    p.ControleFluxo = ControleFluxoPeriferico(l.texto("CONTROLE_FLUXO"));
    p.IntervaloPeso = l.inteiro("INTERVALO_PESO");
    p.PortaComunicacaoLeitor = nomePorta(l.texto("PORTA_LEITOR"));
    p.TipoLeitor = l.texto("TIPO_LEITOR");
    p.StringInicioLeitor = l.texto("STRING_INICIO_LEITOR");
    p.StringFimLeitor = l.texto("STRING_FIM_LEITOR");
    p.BitsSegundosLeitor = l.inteiro("BITS_SEGUNDOS_LEITOR");
    p.BitsDadosLeitor = l.inteiro("BITS_DADOS_LEITOR");
    p.BitsParadaLeitor = l.real("BITS_PARADA_LEITOR");
    p.ParidadeLeitor = ParidadePeriferico(l.texto("PARIDADE_LEITOR"));
    p.ControleFluxoLeitor = ControleFluxoPeriferico(l.texto("CONTROLE_FLUXO_LEITOR"));
    p.EnviarFeedBackLeitorSerial = l.inteiro("ENVIAR_FEEDBACK_LEITOR_SERIAL");
    p.FormaEnvioPeso = l.inteiro("FORMA_ENVIO_PESO");
    p.PosicaoInicioIndicadorPesagem = l.inteiro("POSICAO_INICIO_SEQ_PESAGEM");
    p.TamanhoIndicadorPesagem = l.inteiro("TAMANHO_SEQ_PESAGEM");
    p.AtivaLeitor2 = l.inteiro("ATIVA_LEITOR_2");
    p.PortaComunicacaoLeitor2 = nomePorta(l.texto("PORTA_LEITOR_2"));
    p.TipoLeitor2 = l.texto("TIPO_LEITOR_2");
    p.StringInicioLeitor2 = l.texto("STRING_INICIO_LEITOR_2");
    p.StringFimLeitor2 = l.texto("STRING_FIM_LEITOR_2");
    p.BitsSegundosLeitor2 = l.inteiro("BITS_SEGUNDOS_LEITOR_2");
    p.BitsDadosLeitor2 = l.inteiro("BITS_DADOS_LEITOR_2");
    p.BitsParadaLeitor2 = l.real("BITS_PARADA_LEITOR_2");
    p.ParidadeLeitor2 = ParidadePeriferico(l.texto("PARIDADE_LEITOR_2"));
    p.ControleFluxoLeitor2 = ControleFluxoPeriferico(l.texto("CONTROLE_FLUXO_LEITOR_2"));
    p.EnviarFeedBackLeitorSerial2 = l.inteiro("ENV_FEEDBACK_LEITOR_SERIAL_2");
    p.PortaComunicacaoLeitorPH = nomePorta(l.texto("PORTA_LEITOR_PH"));
    p.TipoLeitorPH = l.texto("TIPO_LEITOR_PH");
    p.BitsSegundosLeitorPH = l.inteiro("BITS_SEGUNDOS_LEITOR_PH");
    p.BitsDadosLeitorPH = l.inteiro("BITS_DADOS_LEITOR_PH");
    p.BitsParadaLeitorPH = l.real("BITS_PARADA_LEITOR_PH");
    p.ParidadeLeitorPH = ParidadePeriferico(l.texto("PARIDADE_LEITOR_PH"));
    p.ControleFluxoLeitorPH = ControleFluxoPeriferico(l.texto("CONTROLE_FLUXO_LEITOR_PH"));
    p.TerminalPossuiLeitorPH = l.inteiro("UTILIZA_LEITOR_PH");
    p.StringInicioLeitorPH = l.texto("STRING_INICIO_LEITOR_PH");
    p.StringFimLeitorPH = l.texto("STRING_FIM_LEITOR_PH");
    p.TamanhoMedicaoPH = l.inteiro("TAMANHO_MEDICAO_PH");
    p.PosicaoInicioMedicaoPH = l.inteiro("POSICAO_INICIO_MEDICAO_PH");
    p.NumeroDecimaisMedicaoPH = l.inteiro("NUMERO_DECIMAIS_MEDICAO_PH");
    p.UsaSpoolImpressaoEtiqueta = l.um("USA_SPOOL_IMPRESSAO_ETIQUETA");
    p.TerminalSemPortaSerial = l.inteiro("TERMINAL_SEM_PORTA_SERIAL");
    p.utilizaRFID = l.inteiro("UTILIZA_RFID");
    p.EquipClasConfirmacaoAuto = l.um("EQUIP_CLAS_CONFIRMACAO_AUTO");
    p.EquipClasCarcIniStr = l.texto("EQUIP_CLAS_CARC_INI_STR");
    p.EquipClasCarcFimStr = l.texto("EQUIP_CLAS_CARC_FIM_STR");
    p.EquipClasPortaComunicacao = nomePorta(l.texto("EQUIP_CLAS_PORTA"));
    p.EquipClasBitsSegundos = l.inteiro("EQUIP_CLAS_BITS_SEGUNDOS");
    p.EquipClasBitsDados = l.inteiro("EQUIP_CLAS_BITS_DADOS");
    p.EquipClasBitsParada = l.inteiro("EQUIP_CLAS_BITS_PARADA");
    p.EquipClasParidade = ParidadePeriferico(l.texto("EQUIP_CLAS_PARIDADE"));
    p.EquipClasControleFluxo = ControleFluxoPeriferico(l.texto("EQUIP_CLAS_CONTROLE_FLUXO"));
    p.PosicaoInicialToucinho = l.curto("EQUIP_CLAS_INICIO_TOUCINHO");
    p.TamanhoToucinho = l.curto("EQUIP_CLAS_TAMANHO_TOUCINHO");
    p.PosicaoInicialLombo = l.curto("EQUIP_CLAS_INICIO_LOMBO");
    p.TamanhoLombo = l.curto("EQUIP_CLAS_TAMANHO_LOMBO");
    p.PosicaoCarneMagra = l.curto("EQUIP_CLAS_INICIO_PCM");
    p.TamanhoCarneMagra = l.curto("EQUIP_CLAS_TAMANHO_PCM");
    p.ComandoLeituraPrix = l.curto("COMANDO_LEITURA_BALANCA");
    // PROTOCOLO_CAPTURA_PESO fills two fields, this one and protocoloCapturaPeso; a change to how
    // the column is read has to reach both.
    p.protocoloBalancaPrix = l.curto("PROTOCOLO_CAPTURA_PESO");
    p.trocarProdBalancaZerada = l.curto("TROCAR_PROD_BALANCA_ZERADA");
    p.protocoloCapturaPeso = l.curto("PROTOCOLO_CAPTURA_PESO");
    p.portaImpressora1 = l.texto("PORTA_IMPRESSORA_1");
    p.portaImpressora2 = l.texto("PORTA_IMPRESSORA_2");
    p.balancaComunicacao = l.texto("COMUNICACAO");
    p.balancaIP = l.texto("IP");
    p.balancaIpPorta = l.inteiro("IP_PORTA");
    p.terminalDIF = l.curto("TERMINAL_DIF");
    p.detectar_porta_serial = l.curto("DETECTAR_PORTA_SERIAL");
    // The ids stay floating point: whole numbers are exact up to 2^53, while inteiro() would wrap
    // an id above 2147483647. GravarPortaSerialBalanca sends this one back to the database.
    p.id_parametro_balanca_item = l.real("ID_PARAMETRO_BALANCA_ITEM");
    p.id_parametro_balanca = l.real("ID_PARAMETRO_BALANCA");
    return p;
}

// Returns true only for a serial port that was opened. Call it in the device's own thread: from
// another one FecharDispositivo merely queues the close, which would then run after the Open()
// below and shut the port again.
bool ConfigurarPortaBalanca(QObject *dispositivo, const TParametrizacaoPeriferico &parametros)
{
    const QString pasta = PastaTemporaria();
    // Has to come before the existence test, which opens the port itself and would find it busy if
    // this device still held it. It also has to precede LoadSettings, since closing an open port
    // rewrites that file.
    FecharDispositivo(dispositivo);

    if (auto *porta = qobject_cast<TComPort *>(dispositivo)) {
        if (parametros.Parametrizado) {
            porta->setPort(parametros.PortaComunicacao);
            configurarSerial(porta, BAUDS_BALANCA, parametros.BitsSegundos, parametros.BitsDados,
                             parametros.BitsParada, parametros.Paridade, parametros.ControleFluxo);
        } else {
            porta->LoadSettings(arquivoPorta(pasta));
        }
        // Without a port name there is nothing to open, and the user gets no message; the settings
        // applied above stay on the device.
        if (parametros.PortaComunicacao.isEmpty())
            return false;
        try {
            if (PortaSerialExiste(parametros.PortaComunicacao)) {
                porta->Open();
                // Drops bytes buffered before this point, so that the first weight read is not
                // made of old data.
                porta->ClearBuffer(true, true);
                return true;
            }
        } catch (const std::exception &) {
            // A failure while opening is reported only by the return value; the message below is
            // for a port that PortaSerialExiste could not open.
            return false;
        }
        advertencia(mensagemPortaIndisponivel(parametros.PortaComunicacao));
        return false;
    }

    if (auto *socket = qobject_cast<TClientSocket *>(dispositivo)) {
        socket->Close();
        // Leaves a quarter of a second between closing the old connection and asking for the new
        // one. The calling thread is held for that time.
        RelogioAtual().dormir(250);
        socket->setHost(parametros.balancaIP);
        socket->setPort(parametros.balancaIpPorta);
        try {
            socket->Open();
        } catch (const std::exception &e) {
            advertencia(QStringLiteral("Não foi possível abrir a porta de comunicação \"") +
                        parametros.balancaIP + QLatin1Char(':') +
                        QString::number(parametros.balancaIpPorta) + QLatin1Char('\n') +
                        TextoExcecao(e));
        }
        // connecting takes the event loop: VerificarConexaoSocket tells
        return false;
    }

    // Also reached with a null device: FecharDispositivo ignores it and both casts give null.
    advertencia(DISPOSITIVO_DESCONHECIDO);
    return false;
}

// The parameters come by value because the port name is replaced below when it is taken from the
// settings file; the caller's structure stays as it was.
bool ConfigurarPortaLeitor(QObject *dispositivo, TComDataPacket *pacote,
                           TParametrizacaoPeriferico parametros)
{
    const QString pasta = PastaTemporaria();
    FecharDispositivo(dispositivo);

    auto *porta = qobject_cast<TComPort *>(dispositivo);
    if (!porta) {
        advertencia(DISPOSITIVO_DESCONHECIDO);
        return false;
    }
    if (!parametros.Parametrizado) {
        porta->LoadSettings(arquivoPorta(pasta));
        // The existence test and its message need a name, and without a parameter row the only one
        // is the port stored in the file.
        parametros.PortaComunicacaoLeitor = porta->Port();
    }
    if (!PortaSerialExiste(parametros.PortaComunicacaoLeitor)) {
        advertencia(mensagemPortaIndisponivel(parametros.PortaComunicacaoLeitor));
        return false;
    }
    try {
        if (parametros.Parametrizado) {
            porta->setPort(parametros.PortaComunicacaoLeitor);
            configurarSerial(porta, BAUDS_LEITOR, parametros.BitsSegundosLeitor,
                             parametros.BitsDadosLeitor, parametros.BitsParadaLeitor,
                             parametros.ParidadeLeitor, parametros.ControleFluxoLeitor);
        }
        // The packet is optional. It is attached and given its start and stop strings before the
        // port opens, so that the very first bytes are already framed by them.
        if (pacote) {
            pacote->setComPort(porta);
            pacote->setStartString(parametros.StringInicioLeitor);
            pacote->setStopString(parametros.StringFimLeitor);
        }
        porta->Open();
        porta->ClearBuffer(true, true);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Closes a serial port or a socket and does nothing for a null, already closed or unknown device,
// so it can be called repeatedly. From a foreign thread it returns before the device is closed.
// The queued call has the device as its context, so Qt drops it if the device is destroyed first.
void FecharDispositivo(QObject *dispositivo)
{
    if (!dispositivo)
        return;
    if (QThread::currentThread() != dispositivo->thread()) {
        // Qt devices belong to the thread that made them (the interface thread).
        QMetaObject::invokeMethod(
            dispositivo, [dispositivo] { FecharDispositivo(dispositivo); }, Qt::QueuedConnection);
        return;
    }
    if (auto *porta = qobject_cast<TComPort *>(dispositivo)) {
        // A closed port is not saved again, so the file keeps the settings of the port that was
        // closed last, be it scale or reader.
        if (!porta->Connected())
            return;
        try {
            GravarConfiguracaoPorta(porta, QString(), ARQUIVO_PORTA);
        } catch (...) {
        }
        // Saving comes first, while the port is still open; then the buffers are emptied so that
        // pending data does not hold up or outlive the close.
        porta->ClearBuffer(true, true);
        porta->Close();
        return;
    }
    if (auto *socket = qobject_cast<TClientSocket *>(dispositivo)) {
        // also a connection still being made: nothing may stay half-open after a stop
        if (socket->Socket()->state() != QAbstractSocket::UnconnectedState) {
            try {
                socket->Close();
            } catch (...) {
            }
        }
    }
}

// Saving is best effort: every exception is swallowed, so a full disk or a missing folder cannot
// stop a port from being closed. A blank folder means the temporary one, and an object that is not
// a serial port is ignored.
void GravarConfiguracaoPorta(QObject *porta, const QString &pasta, const QString &arquivo)
{
    try {
        auto *serial = qobject_cast<TComPort *>(porta);
        if (!serial)
            return;
        QString destino = pasta.trimmed();
        if (destino.isEmpty())
            destino = PastaTemporaria();
        serial->StoreSettings(QDir(destino).filePath(arquivo));
    } catch (...) {
    }
}

// Tests by opening, so true means "can be opened now" and false also covers a port held by another
// program or by this one. Call it only while the device's own port is closed.
bool PortaSerialExiste(const QString &porta)
{
    const QString nome = porta.trimmed();
    if (nome.isEmpty())
        return false;
    // the name as it is, then as this machine knows it (the "\\.\" form of a COM name)
    QStringList caminhos;
    // A full path such as "/dev/ttyUSB0" is tried as written and then in its mapped form if that
    // differs; a name such as "COM3" is tried only as CaminhoPortaSerial maps it.
    if (nome.startsWith(QLatin1Char('/')))
        caminhos << nome;
    const QString mapeado = CaminhoPortaSerial(nome);
    if (!mapeado.isEmpty() && !caminhos.contains(mapeado))
        caminhos << mapeado;
    for (const QString &caminho : std::as_const(caminhos)) {
        // Opening takes the port exclusively (lock file and TIOCEXCL): a port in use fails.
        QSerialPort teste;
        teste.setPortName(caminho);
        if (teste.open(QIODevice::ReadWrite)) {
            // Released at once, because the caller opens the same port next.
            teste.close();
            return true;
        }
    }
    return false;
}

bool VerificarConexaoSocket(TClientSocket *socket)
{
    if (!socket)
        return false;
    // The socket connects through the event loop: give it up to 600 ms, leaving as soon as it
    // connected or failed.
    if (!socket->Active() && socket->Socket()->state() != QAbstractSocket::UnconnectedState) {
        QEventLoop laco;
        QTimer limite;
        limite.setSingleShot(true);
        QObject::connect(&limite, &QTimer::timeout, &laco, &QEventLoop::quit);
        QObject::connect(socket, &TClientSocket::Connect, &laco, &QEventLoop::quit);
        QObject::connect(socket, &TClientSocket::ErroSocket, &laco, &QEventLoop::quit);
        limite.start(600);
        // Other events of this thread are handled during the wait, so slots may run, and devices
        // may change, before this function returns.
        laco.exec();
    }
    QCoreApplication::processEvents();
    if (socket->Active())
        return true;
    advertencia(mensagemPortaIndisponivel(socket->Host() + QLatin1Char(':') +
                                          QString::number(socket->Port())));
    return false;
}

// Acts only when the parameter is exactly 1. The configured port is tried first, then the
// candidates in their order, and the first one that sends anything wins: the content is not
// checked. The winner is left open on the device.
void DetectarPortaSerialBalanca(const TParametrizacaoPeriferico &parametros, TComPort *porta)
{
    if (parametros.detectar_porta_serial != 1 || !porta)
        return;
    const QString portaOriginal = porta->Port();
    // Text from the configured port leaves `encontrada` empty, so nothing is written to the
    // database.
    QString recebido = TestarPortaSerial(porta, portaOriginal);
    QString encontrada;
    if (recebido.isEmpty()) {
        const QStringList candidatas = PortasSeriaisCandidatas();
        for (const QString &candidata : candidatas) {
            recebido = TestarPortaSerial(porta, candidata);
            if (!recebido.isEmpty()) {
                encontrada = candidata;
                break;
            }
        }
    }
    if (recebido.isEmpty()) {
        // Back to the configured port rather than holding some other device's port: the scale
        // may still come alive there.
        TestarPortaSerial(porta, portaOriginal);
        CaixaMensagem(BALANCA_NAO_LOCALIZADA, TITULO_AVISO, QMessageBox::Warning, QMessageBox::Ok);
        return;
    }
    if (!encontrada.isEmpty() &&
        CaminhoPortaSerial(encontrada) != CaminhoPortaSerial(parametros.PortaComunicacao))
        GravarPortaSerialBalanca(parametros, encontrada);
}

// Returns the first text received, or an empty one if the port stays silent or cannot be opened.
// Only the name changes between tests; baud rate and framing stay as configured. After a
// successful open the port remains open, and the text returned has already been taken from its
// buffer.
QString TestarPortaSerial(TComPort *porta, const QString &nomePorta)
{
    if (!porta)
        return {};
    try {
        // The port is closed before it is renamed, so the new name takes effect with the Open()
        // that follows.
        porta->Close();
        porta->setPort(nomePorta);
        porta->Open();
        QString texto;
        for (int i = 0; i < TENTATIVAS_LEITURA_TESTE; ++i) {
            porta->AguardarDados(PAUSA_LEITURA_TESTE_MS);
            porta->ReadStr(texto, TAMANHO_LEITURA_TESTE);
            if (!texto.isEmpty())
                break;
        }
        return texto;
    } catch (const EComPort &) {
        return {};
    }
}

void GravarPortaSerialBalanca(const TParametrizacaoPeriferico &parametros, const QString &nomePorta)
{
    // A blank name would erase the item's stored port, so it is not sent.
    if (nomePorta.trimmed().isEmpty())
        return;
    Consulta q(CONSULTA(Q_SetarPortaSerialBalanca));
    q.bind(QStringLiteral("p_id_parametro_balanca_item"),
           parametros.id_parametro_balanca_item.toDouble())
        .bind(QStringLiteral("p_porta"), nomePorta)
        .exec();
}

// Returns the folder with a trailing slash and creates it on each call, which does no harm when it
// exists. cleanPath removes a slash at the end of the system path, so "/tmp/" does not lead to a
// doubled one.
QString PastaTemporaria()
{
    QString pasta = QStringLiteral("/tmp/KALDA/");
    const QString sistema = QDir::tempPath();
    if (!sistema.isEmpty())
        pasta = QDir::cleanPath(sistema) + QStringLiteral("/QUORVENA/");
    QDir().mkpath(pasta);
    return pasta;
}
