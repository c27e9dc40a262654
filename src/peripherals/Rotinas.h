#pragma once
// Unit Rotinas: the workstation's peripheral parameters, setting up and closing the serial
// ports and the client socket from them, finding a scale plugged into another port, the
// "PORT.INI" store, and small text helpers.

#include "RotinasTexto.h"

#include <QString>
#include <QVariant>

class QObject;
class TClientSocket;
class TComDataPacket;
class TComPort;

enum TParidadePeriferico : quint8 { ppNenhum, ppPar, ppImpar, ppMarca, ppEspaco };
enum TControleFluxo : quint8 { cfNenhum, cfHardware, cfSoftware };

// Parity and flow-control text codes as stored (compared upper-cased; unknown texts fall to
// the last parity and to no flow control).
TParidadePeriferico ParidadePeriferico(const QString &texto);
TControleFluxo ControleFluxoPeriferico(const QString &texto);

// One workstation's peripherals (header, one scale item, its model). A plain value; the
// initial values are the reset values.
struct TParametrizacaoPeriferico
{
    bool Parametrizado = false;
    bool ArmazenaBuffer = false;
    QString Balanca;
    QString TipoRotinaBalanca;
    QString PortaComunicacao;
    qint32 TempoEspera = 0;
    QString CaracterEstab;
    QString CaracterOsc;
    QString MascaraStringPeso;
    qint32 UtilizaEstabilizacaoBalanca = 1;
    qint32 UtilizaEstabilizacaoBalancao = 1;
    qint32 TamanhoBuffer = 0;
    qint32 TamanhoString = 0;
    qint32 NumeroDecimais = 0;
    qint32 CaracterInicio = 0;
    qint32 CaracterFim = 0;
    qint32 PosicoesInicioPeso = 0;
    qint32 PosicoesInicioEstab = 0;
    qint32 QuantidadeVerificacaoPeso = 0;
    double VariacaoVerificacaoPeso = 0;
    qint32 BitsSegundos = 0;
    qint32 BitsDados = 0;
    double BitsParada = 0;
    TParidadePeriferico Paridade = ppNenhum;
    TControleFluxo ControleFluxo = cfNenhum;
    qint32 IntervaloPeso = 0;
    QString PortaComunicacaoLeitor;
    QString TipoLeitor;
    QString StringInicioLeitor;
    QString StringFimLeitor;
    qint32 BitsSegundosLeitor = 0;
    qint32 BitsDadosLeitor = 0;
    double BitsParadaLeitor = 0;
    TParidadePeriferico ParidadeLeitor = ppNenhum;
    TControleFluxo ControleFluxoLeitor = cfNenhum;
    qint32 EnviarFeedBackLeitorSerial = 0;
    qint32 FormaEnvioPeso = 0;
    qint32 PosicaoInicioIndicadorPesagem = 0;
    qint32 TamanhoIndicadorPesagem = 0;
    qint32 AtivaLeitor2 = 0;
    QString PortaComunicacaoLeitor2;
    QString TipoLeitor2;
    QString StringInicioLeitor2;
    QString StringFimLeitor2;
    qint32 BitsSegundosLeitor2 = 0;
    qint32 BitsDadosLeitor2 = 0;
    double BitsParadaLeitor2 = 0;
    TParidadePeriferico ParidadeLeitor2 = ppNenhum;
    TControleFluxo ControleFluxoLeitor2 = cfNenhum;
    qint32 EnviarFeedBackLeitorSerial2 = 0;
    QString PortaComunicacaoLeitorPH;
    QString TipoLeitorPH;
    qint32 BitsSegundosLeitorPH = 0;
    qint32 BitsDadosLeitorPH = 0;
    double BitsParadaLeitorPH = 0;
    TParidadePeriferico ParidadeLeitorPH = ppNenhum;
    TControleFluxo ControleFluxoLeitorPH = cfNenhum;
    qint32 TerminalPossuiLeitorPH = 0;
    QString StringInicioLeitorPH;
    QString StringFimLeitorPH;
    qint32 TamanhoMedicaoPH = 0;
    qint32 PosicaoInicioMedicaoPH = 0;
    qint32 NumeroDecimaisMedicaoPH = 0;
    bool UsaSpoolImpressaoEtiqueta = false;
    qint32 TerminalSemPortaSerial = 0;
    qint32 utilizaRFID = 0;
    bool EquipClasConfirmacaoAuto = false;
    QString EquipClasCarcIniStr;
    QString EquipClasCarcFimStr;
    QString EquipClasPortaComunicacao;
    qint32 EquipClasBitsSegundos = 0;
    qint32 EquipClasBitsDados = 0;
    double EquipClasBitsParada = 0;
    TParidadePeriferico EquipClasParidade = ppNenhum;
    TControleFluxo EquipClasControleFluxo = cfNenhum;
    qint16 PosicaoInicialToucinho = 0;
    qint16 TamanhoToucinho = 0;
    qint16 PosicaoInicialLombo = 0;
    qint16 TamanhoLombo = 0;
    qint16 PosicaoCarneMagra = 0;
    qint16 TamanhoCarneMagra = 0;
    qint16 ComandoLeituraPrix = 0;
    qint16 protocoloBalancaPrix = 0;
    qint16 trocarProdBalancaZerada = 0;
    qint16 protocoloCapturaPeso = 0;
    QString portaImpressora1;
    QString portaImpressora2;
    QString balancaComunicacao;
    QString balancaIP;
    // A whole TCP port number: a 16-bit signed field would turn ports above 32767 negative.
    qint32 balancaIpPorta = 0;
    qint16 terminalDIF = 0;
    qint16 detectar_porta_serial = 0;
    QVariant id_parametro_balanca_item = 0;
    QVariant id_parametro_balanca = 0;
};

// ItemBalanca 0: the workstation's default item (or the header alone); else that item.
// Runs on "Data_Base" of the calling thread; database failures raise ErroBanco.
TParametrizacaoPeriferico
CarregarParametrizacaoPeriferico(int CodigoEmpresa, const QString &NomeEstacao, int ItemBalanca);

// The scale device is a TComPort or a TClientSocket. True only when a serial port was opened.
bool ConfigurarPortaBalanca(QObject *dispositivo, const TParametrizacaoPeriferico &parametros);
// True when the reader's port was opened with the packet component attached.
bool ConfigurarPortaLeitor(QObject *porta, TComDataPacket *pacote,
                           TParametrizacaoPeriferico parametros);
// Closes a serial port (storing its settings in "PORT.INI" first) or a client socket.
// Called from another thread, the close is queued to the device's own thread.
void FecharDispositivo(QObject *dispositivo);
// Stores a serial port's settings into pasta + arquivo (the temporary folder when `pasta` is
// blank).
void GravarConfiguracaoPorta(QObject *porta, const QString &pasta, const QString &arquivo);
// The port can be opened for exclusive use right now.
bool PortaSerialExiste(const QString &porta);
// Gives the socket 600 ms to connect; otherwise tells the operator.
bool VerificarConexaoSocket(TClientSocket *socket);
// With detection on: probes the configured port, then the machine's serial devices, and stores a
// port that answered when it is not the configured one. The port is left open where it answered.
void DetectarPortaSerialBalanca(const TParametrizacaoPeriferico &parametros, TComPort *porta);
// Opens the port on `nomePorta` and returns what it sends within ~124 ms (empty: nothing).
QString TestarPortaSerial(TComPort *porta, const QString &nomePorta);
void GravarPortaSerialBalanca(const TParametrizacaoPeriferico &parametros,
                              const QString &nomePorta);
// The station's temporary folder, created, ending in a separator.
QString PastaTemporaria();

inline const QString ARQUIVO_PORTA = QStringLiteral("PORT.INI");
inline const QString TITULO_ADVERTENCIA = QStringLiteral(".:: Advertência ::.");
