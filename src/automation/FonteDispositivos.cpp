#include "FonteDispositivos.h"

#include "BancoDados.h"
#include "CatalogoErros.h"
#include "Dialogos.h"
#include "Dispositivos.h"
#include "Q_Balanca.h"
#include "Relogio.h"
#include "RetornosDispositivos.h"
#include "RotinasTexto.h"
#include "TextoValor.h"
#include "NomeConsulta.h"

#include <QObject>
#include <QTcpSocket>
#include <QThread>
#include <cmath>
#include <utility>

namespace {

// The pre-label of the barcode read.
const QString Q_PreEtiqueta = QStringLiteral(
    "select pe.id_pre_etiqueta, pe.id_linha_producao, pe.amostra, pe.data_coleta_amostra\n"
    "  from kalda_pcp.pre_Etiqueta pe\n"
    " where pe.id_pre_etiqueta = :id_pre_etiqueta::numeric");

// The pre-label's line, when it is an active automated line of a permitted company assigned
// to the session's user.
const QString Q_LinhaProducao = QStringLiteral(
    "SELECT LP.ID_LINHA_PRODUCAO, LP.CODIGO_EMPRESA, LP.DESCRICAO, LP.FORNECEDOR_ESTEIRA_AUTOMAT,\n"
    "       LP.ID_LAYOUT_PRE_ETQ_ERRO, LP.IMPRIME_ETIQUETA_ERRO, LP.TIMEOUT_PESAGEM\n"
    "  FROM KALDA_PCP.LINHA_PRODUCAO LP\n"
    " WHERE LP.ID_LINHA_PRODUCAO = :id_linha_producao::numeric\n"
    "   AND LP.ATIVA = 1\n"
    "   AND LP.UTILIZA_ESTEIRA_AUTOMATIZADA = 1\n"
    "   AND LP.CODIGO_EMPRESA IN (SELECT EP.CODIGO_EMPRESA FROM KALDA.EMPRESAS_PERMITIDAS EP)\n"
    "   AND EXISTS (SELECT 1\n"
    "                 FROM KALDA_PCP.USUARIO_LINHA_PRODUCAO ULP\n"
    "                WHERE ULP.ID_LINHA_PRODUCAO = LP.ID_LINHA_PRODUCAO\n"
    "                  AND ULP.USUARIO = TRIM(session_user))");

const QString SEM_BALANCAS =
    QStringLiteral("ATENÇÃO! Não existem balanças parametrizadas. Por favor verifique.");
const QString SEM_PORTA_SERIAL =
    QStringLiteral("ATENÇÃO! Terminal sem porta serial configurada. Por favor verifique.");
const QString ERRO_PESAGEM_GENERICA = QStringLiteral("Erro na Rotina de Pesagem Genérica. Erro:");
const QString CODIGO_INVALIDO = QStringLiteral("00000000000000000000000000000g");
const QString SERIAL = QStringLiteral("S");
const QString REDE = QStringLiteral("I");

// A frame extractor that returns one frame per call never holds more than its buffer: this
// bounds the frames taken in one pass.
constexpr int MAXIMO_QUADROS_PASSE = TBalanca::TAMANHO_MAXIMO_BUFFER + 1;

int inteiro(const QVariant &v)
{
    if (v.isNull())
        return 0;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::fabs(d) > 2.0e9)
        return 0;
    return int(std::nearbyint(d));
}

// The packet texts use one character per code; no code: no text.
QString caracter(int codigo)
{
    if (codigo <= 0 || codigo > 0xFFFF)
        return {};
    return QString(QChar(char16_t(codigo)));
}

QString descricaoErroSocket(QAbstractSocket::SocketError erro)
{
    switch (erro) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("conexão recusada");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("endereço não encontrado");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("tempo de conexão esgotado");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("falha na rede");
    default:
        return QStringLiteral("falha de comunicação (código %1)").arg(int(erro));
    }
}

} // namespace

void FonteDispositivos::LiberarNaThread::operator()(QObject *o) const
{
    if (!o)
        return;
    if (QThread::currentThread() == o->thread())
        delete o;
    else
        o->deleteLater();
}

FonteDispositivos::FonteDispositivos(AmbienteCiclo &ambiente)
    : m_ambiente(&ambiente), m_retornos(std::make_shared<RetornosDispositivos>()),
      m_preparado(std::make_shared<std::atomic<bool>>(false)), m_raiz(new QObject)
{
    m_raiz->setObjectName(QStringLiteral("DispositivosBalancaLeitor"));
    VerificarPerifericos();
    m_preparado->store(true);
}

FonteDispositivos::~FonteDispositivos()
{
    m_retornos->Encerrar();
}

QList<QObject *> FonteDispositivos::ListaDeBalanca() const
{
    QList<QObject *> r;
    for (const QPointer<QObject> &o : m_FListaDeBalanca)
        r << o.data();
    return r;
}

void FonteDispositivos::VerificarPerifericos()
{
    const ContextoEstacao &c = m_ambiente->contexto();
    m_vHabilitado_UE = c.parametros.value(QStringLiteral("HABILITADO_UE")).toDouble() == 1.0;
    m_empresa = inteiro(c.linha.value(QStringLiteral("CODIGO_EMPRESA")));
    m_estacao = c.estacao;

    {
        Consulta balanca(CONSULTA(Q_Balanca));
        balanca.bind(QStringLiteral("NOME_ESTACAO"), m_estacao)
            .bind(QStringLiteral("CODIGO_EMPRESA"), m_empresa)
            .exec();
        if (!balanca.next()) {
            CaixaMensagem(SEM_BALANCAS, TITULO_ADVERTENCIA, QMessageBox::Warning, QMessageBox::Ok);
            throw AbortoSilencioso();
        }
        m_idItemBalanca = balanca.value(QStringLiteral("ID_PARAMETRO_BALANCA_ITEM"));
        const QVariant indice = balanca.value(QStringLiteral("INDICE"));
        m_indiceBalanca = indice.isNull() ? -1 : inteiro(indice);
    }

    // The handlers only write into the holder: a late event never reaches a worker that is gone.
    QObject *raiz = m_raiz.get();
    const std::shared_ptr<RetornosDispositivos> retornos = m_retornos;
    m_ComPortLeitor = new TComPort(raiz);
    m_DataPacketLeitor = new TComDataPacket(raiz);
    QObject::connect(
        m_DataPacketLeitor, &TComDataPacket::Packet, raiz,
        [retornos](const QString &Str) { retornos->setvRetornoComPortLeitor(AparaTexto(Str)); });
    m_ComPortBalancaProprio = new TComPort(raiz);
    m_ComPortBalanca = m_ComPortBalancaProprio;
    m_DataPacketBalanca = new TComDataPacket(raiz);
    QObject::connect(
        m_DataPacketBalanca, &TComDataPacket::Packet, raiz,
        [retornos](const QString &Str) { retornos->setvRetornoComPortBalanca(AparaTexto(Str)); });
    auto *socket = new TClientSocket(raiz);
    m_ssClientBalanca = socket;
    QObject::connect(socket, &TClientSocket::Read, raiz, [retornos, socket] {
        retornos->setvRetornossClientBalanca(socket->ReceiveText());
    });
    // A failure of the scale's connection while the line runs reaches the error dialog; while
    // setting up, the connection check tells the operator itself. A scale that closes the
    // connection is not an error: its boxes then go without weight.
    const std::shared_ptr<std::atomic<bool>> preparado = m_preparado;
    QObject::connect(socket->Socket(), &QAbstractSocket::errorOccurred, raiz,
                     [preparado, socket](QAbstractSocket::SocketError erro) {
                         if (!preparado->load() || erro == QAbstractSocket::RemoteHostClosedError)
                             return;
                         TratarExcecao(
                             QStringLiteral("Erro de comunicação com a balança \"%1:%2\": %3.")
                                 .arg(socket->Host())
                                 .arg(socket->Port())
                                 .arg(descricaoErroSocket(erro)));
                     });
    m_objBalanca = std::make_unique<TBalanca>();

    m_parametrizado = true;
    m_parametroPeriferico =
        CarregarParametrizacaoPeriferico(m_empresa, m_estacao, inteiro(m_idItemBalanca));
    if (m_parametroPeriferico.TerminalSemPortaSerial != 0) {
        CaixaMensagem(SEM_PORTA_SERIAL, TITULO_ADVERTENCIA, QMessageBox::Warning, QMessageBox::Ok);
        throw AbortoSilencioso();
    }

    CriaListaBalanca();
    SetarConfiguracaoLeitor();
    if (m_parametroPeriferico.TipoRotinaBalanca == QLatin1String("G"))
        SetarConfiguracaoBalancaGenerica();
    m_pesagemAtiva = false;
    SetarConfiguracaoBalanca();
}

void FonteDispositivos::CriaListaBalanca()
{
    if (m_listaCriada)
        return;
    m_listaCriada = true;
    // All rows first: loading an item runs a statement of its own on the same connection.
    QList<int> itens;
    {
        Consulta q(CONSULTA(Q_ListaBalanca));
        q.bind(QStringLiteral("CODIGO_EMPRESA"), m_empresa)
            .bind(QStringLiteral("NOME_ESTACAO"), m_estacao)
            .exec();
        while (q.next())
            itens << inteiro(q.value(QStringLiteral("ID_PARAMETRO_BALANCA_ITEM")));
    }
    for (const int id : std::as_const(itens)) {
        const TParametrizacaoPeriferico item =
            CarregarParametrizacaoPeriferico(m_empresa, m_estacao, id);
        QObject *dispositivo = nullptr;
        if (item.balancaComunicacao == SERIAL)
            dispositivo = new TComPort(m_raiz.get());
        else if (item.balancaComunicacao == REDE)
            dispositivo = new TClientSocket(m_raiz.get());
        // A row without a device keeps its place: INDICE counts every port of the workstation.
        m_FListaDeBalanca.append(dispositivo);
    }
}

void FonteDispositivos::SetarConfiguracaoLeitor()
{
    ConfigurarPortaLeitor(m_ComPortLeitor, m_DataPacketLeitor, m_parametroPeriferico);
}

void FonteDispositivos::SetarConfiguracaoBalancaGenerica()
{
    const TParametrizacaoPeriferico &p = m_parametroPeriferico;
    TBalanca &b = *m_objBalanca;
    b.setPosicaoCaracterEstabilizacao(qint16(p.PosicoesInicioEstab));
    b.setCaracterPesoEstavel(p.CaracterEstab);
    b.setPosicaoInicioPeso(qint16(p.PosicoesInicioPeso));
    b.setTamanhoPeso(qint16(p.TamanhoString));
    b.setCasasDecimaisPeso(qint16(p.NumeroDecimais));
    b.setUtilizaEstabilizacaoBalanca(qint16(p.UtilizaEstabilizacaoBalanca));
    b.setQuantidadeVerificacoesPeso(qint16(p.QuantidadeVerificacaoPeso));
    b.setUtilizaProtocoloPrt1(p.protocoloBalancaPrix == 1);
    b.setTamanhoBuffer(qint16(p.TamanhoBuffer));
    b.setCaracterInicioString(p.CaracterInicio);
}

void FonteDispositivos::SetarConfiguracaoBalanca()
{
    TParametrizacaoPeriferico &p = m_parametroPeriferico;
    if (p.balancaComunicacao == SERIAL) {
        FecharDispositivo(m_ssClientBalanca);
        // The workstation's port component for the item; a list without a serial port at that
        // place (items mixed or without COMUNICACAO) leaves the worker's own port, opened on
        // the item's port all the same.
        TComPort *porta = nullptr;
        if (m_indiceBalanca >= 0 && m_indiceBalanca < m_FListaDeBalanca.size())
            porta = qobject_cast<TComPort *>(m_FListaDeBalanca.at(m_indiceBalanca).data());
        if (!porta)
            porta = m_ComPortBalancaProprio;
        m_ComPortBalanca = porta;
        m_DataPacketBalanca->setComPort(porta);
        m_DataPacketBalanca->setStartString(caracter(p.CaracterInicio));
        m_DataPacketBalanca->setStopString(caracter(p.CaracterFim));
        if (porta->Connected())
            porta->Close();
        ConfigurarPortaBalanca(porta, p);
        p.id_parametro_balanca_item = m_idItemBalanca.toDouble();
        DetectarPortaSerialBalanca(p, porta);
    } else if (p.balancaComunicacao == REDE) {
        if (m_ssClientBalanca->Active())
            return;
        FecharDispositivo(m_ComPortBalanca);
        ConfigurarPortaBalanca(m_ssClientBalanca, p);
        VerificarConexaoSocket(m_ssClientBalanca);
    }
}

QString FonteDispositivos::LeituraGenerica(const QString &vString)
{
    QString resultado;
    if (!m_pesagemAtiva.load())
        return resultado;
    m_Peso_Gravar = 0;
    try {
        RelogioAtual().dormir(m_parametroPeriferico.TempoEspera);
        m_objBalanca->processarString(vString);
        m_Peso_Gravar = m_objBalanca->Peso();
        resultado = TextoNumeroGeral(m_objBalanca->Peso());
    } catch (const std::exception &e) {
        // Shown on the interface thread; the worker waits for the operator.
        CaixaMensagem(ERRO_PESAGEM_GENERICA + TextoExcecao(e), QStringLiteral("Erro"),
                      QMessageBox::Critical, QMessageBox::Ok);
        resultado.clear();
    }
    return resultado;
}

bool FonteDispositivos::parado() const
{
    return m_retornos->Encerrado() || m_ambiente->terminado();
}

QString FonteDispositivos::ObterLeituraCaixa(QString &vERRO)
{
    QString leitor;
    std::optional<QString> pesoTomado;
    if (m_devolvida) {
        leitor = *std::exchange(m_devolvida, std::nullopt);
        pesoTomado = std::exchange(m_pesoDevolvido, std::nullopt);
    } else {
        m_aguardandoLeitor = true;
        for (;;) {
            const quint64 vista = m_retornos->Versao();
            // taken: a text kept across a reconnect is never handed over twice
            leitor = AparaTexto(m_retornos->RetirarLeitor());
            if (!leitor.isEmpty())
                break;
            if (parado()) {
                m_aguardandoLeitor = false;
                return {};
            }
            m_retornos->Aguardar(vista, ESPERA_MAXIMA_MS);
        }
        m_aguardandoLeitor = false;
    }

    QString caixa;
    // A control character inside the barcode (a NUL from a faulty reader) makes it unusable
    // like a barcode of the wrong length; the text is shown with the character written out.
    if (leitor.size() == TAMANHO_CODIGO_BARRAS && !PossuiCaracteresControle(leitor)) {
        caixa = leitor;
    } else {
        caixa = CODIGO_INVALIDO;
        vERRO = MensagemErro(QStringLiteral("ERROR_0019")) + QStringLiteral(": ") +
                TextoSemControle(leitor);
    }

    if (caixa != CODIGO_INVALIDO) {
        // In the journal before the pre-label's statements: a session lost under them still
        // leaves the box its row once the database is back.
        m_ambiente->LeituraRecebida(caixa);
        try {
            VerificarPreEtiqueta(caixa, vERRO);
        } catch (const std::exception &e) {
            // The box is on the scale now and will not be when the session is back: weighed
            // now, checked then.
            if (FalhaDeConexao(e)) {
                m_pesoSemBanco = pesoTomado ? *pesoTomado : PesarSemBanco();
                // (what the devices hold after a box weighed earlier is the next box's)
                if (!pesoTomado)
                    LimparBuffersPortas();
            }
            throw;
        }
        if (vERRO.isEmpty()) {
            const QString peso = pesoTomado ? *pesoTomado : Pesar();
            double kg = 0;
            if (peso.isEmpty() || !TextoParaNumero(peso, kg))
                vERRO = MensagemErro(QStringLiteral("ERROR_0002"));
            else
                caixa += TextoNumeroGeral(kg * 1000.0) + QLatin1Char('g');
        }
    }

    // A box weighed earlier (while the database was away) left the scale long ago: what the
    // devices hold now is the next box's.
    if (!pesoTomado)
        LimparBuffersPortas();
    return caixa;
}

void FonteDispositivos::VerificarPreEtiqueta(const QString &caixa, QString &vERRO)
{
    const QString numero = caixa.mid(9, 10);
    if (numero.isEmpty() || numero == QLatin1String("0000000000")) {
        vERRO = MensagemErro(QStringLiteral("ERROR_0001"));
        return;
    }
    double idPreEtiqueta = 0;
    if (!TextoParaNumero(numero, idPreEtiqueta)) {
        // a damaged read: this box's reject, not the station's failure
        vERRO = MensagemLeituraIlegivel(QStringLiteral("ERROR_0001"), QStringLiteral("número da pré-etiqueta"),
                                        numero);
        return;
    }

    {
        Consulta pre(CONSULTA(Q_PreEtiqueta));
        pre.bind(QStringLiteral("id_pre_etiqueta"), idPreEtiqueta).exec();
        if (!pre.next()) {
            vERRO = MensagemErro(QStringLiteral("ERROR_0004"));
            return;
        }
        m_vLinhaProducao = inteiro(pre.value(QStringLiteral("id_linha_producao")));
    }

    Consulta linha(CONSULTA(Q_LinhaProducao));
    linha.bind(QStringLiteral("id_linha_producao"), m_vLinhaProducao.load()).exec();
    if (!linha.next()) {
        vERRO = MensagemErro(QStringLiteral("ERROR_0014"));
        return;
    }
    m_vLimite = inteiro(linha.value(QStringLiteral("TIMEOUT_PESAGEM")));
    m_vImprimiEtiquetaErro = inteiro(linha.value(QStringLiteral("IMPRIME_ETIQUETA_ERRO")));
}

// The weighing window of one box. Passes run when a device sent something and once more when
// the window ends; the window always runs to its end. The weight is the last one the scale
// gave inside the window: strings the parser rejects, and anything received before the window
// opened (an earlier box, the scale unloading, a frame begun before), give none.
QString FonteDispositivos::Pesar()
{
    m_pesagemAtiva = true;
    m_ambiente->Sincronizar();
    const qint64 fim = RelogioAtual().milissegundos() + qMax(0, m_vLimite.load());
    m_versaoBalancaLida = m_retornos->VersaoBalanca();
    m_retornos->RetirarTextoSocket();
    m_objBalanca->LimparStringSerial();
    QString peso;
    bool interrompida = false;
    for (;;) {
        const quint64 vista = m_retornos->Versao();
        if (const std::optional<QString> w = Passe())
            peso = *w;
        // The periodic restart lets the box under way be weighed; a stop does not.
        if (parado() && !(m_manterCaixa.load() && !m_retornos->Encerrado())) {
            interrompida = true;
            break;
        }
        const qint64 resta = fim - RelogioAtual().milissegundos();
        if (resta <= 0)
            break;
        // The clock may be a test's: look at it again after a short slice.
        m_retornos->Aguardar(vista, int(qMin<qint64>(resta, FATIA_JANELA_MS)));
    }
    m_pesagemAtiva = false;
    // A stop cuts the window short: what the scale said so far is not the box's weight.
    return interrompida ? QString() : peso;
}

std::optional<QString> FonteDispositivos::Passe()
{
    QString texto;
    if (m_parametroPeriferico.balancaComunicacao == REDE) {
        m_objBalanca->setUltimaLeituraBalanca(RelogioAtual().agora());
        texto = ProximoQuadro(m_retornos->RetirarTextoSocket());
    } else {
        const quint64 versao = m_retornos->VersaoBalanca();
        if (versao == m_versaoBalancaLida)
            return std::nullopt;
        m_versaoBalancaLida = versao;
        texto = AparaTexto(m_retornos->vRetornoComPortBalanca());
    }
    if (texto.isEmpty())
        return std::nullopt;
    const QString w = LeituraGenerica(texto);
    if (w.isEmpty() || !m_objBalanca->StringProcessada())
        return std::nullopt;
    return w;
}

// Each piece the socket delivered goes into the frame extractor once, in order; the newest
// complete frame counts.
QString FonteDispositivos::ProximoQuadro(const QString &texto)
{
    QString quadro;
    QString q = m_objBalanca->geraStringLeitura(texto);
    for (int i = 0; !q.isEmpty() && i < MAXIMO_QUADROS_PASSE; ++i) {
        quadro = q;
        q = m_objBalanca->geraStringLeitura(QString());
    }
    return quadro;
}

void FonteDispositivos::LimparBuffersPortas()
{
    // What the devices sent for this box is dropped by restarting the packet framers, not by
    // flushing the line: a flush under a scale that keeps sending can leave the port a read
    // notification with nothing to read, which the port takes for a lost device and closes.
    const auto limpar = [](TComPort *porta, TComDataPacket *pacote) {
        if (!porta || !porta->Connected())
            return;
        porta->ClearBuffer(false, true); // queued to the port's thread
        if (pacote)
            QMetaObject::invokeMethod(
                pacote, [pacote] { pacote->ResetBuffer(); }, Qt::QueuedConnection);
    };
    limpar(m_ComPortLeitor, m_DataPacketLeitor);
    limpar(m_ComPortBalanca, m_DataPacketBalanca);
}

void FonteDispositivos::AguardarProximaLeitura()
{
    // Only reached when the reading stopped for a stop request; the worker's own flag may
    // follow the devices' close by a moment.
    if (!m_ambiente->terminado())
        QThread::msleep(5);
}

void FonteDispositivos::Repassar(AmbienteCiclo &ambiente)
{
    m_ambiente = &ambiente;
    m_manterCaixa = false;
    // A barcode handed back belonged to the old worker's session: its journal entry gets its row.
    m_devolvida.reset();
}

bool FonteDispositivos::DevolverLeitura(const QString &leitura, const std::optional<QString> &peso)
{
    m_devolvida = leitura;
    m_pesoDevolvido = peso;
    return true;
}

QString FonteDispositivos::PesarSemBanco()
{
    const QVariant janela = m_ambiente->contexto().linha.value(QStringLiteral("TIMEOUT_PESAGEM"));
    if (janela.isValid() && !janela.isNull())
        m_vLimite = janela.toInt();
    return Pesar();
}

bool FonteDispositivos::LerSemBanco(const std::function<qint64(const QString &)> &registrar, CaixaRepetida &caixa)
{
    const QString leitor = AparaTexto(m_retornos->RetirarLeitor());
    if (leitor.isEmpty())
        return false;
    caixa = CaixaRepetida();
    caixa.leitura = leitor;
    caixa.soLeitura = true;
    caixa.entradaDiario = registrar(leitor);
    // An unusable barcode gets its reject once the session is back, unweighed as always.
    if (leitor.size() == TAMANHO_CODIGO_BARRAS && !PossuiCaracteresControle(leitor))
        caixa.peso = PesarSemBanco();
    LimparBuffersPortas();
    return true;
}

void FonteDispositivos::LimparVariaveisCaixa()
{
    // The reader's text is taken with its box: one there now was read while the box before was
    // finishing (its label, its rows) and is the next box, not a leftover.
    m_retornos->LimparBalanca();
}

void FonteDispositivos::Desconectar()
{
    m_pesagemAtiva = false;
    m_retornos->Encerrar();
    FecharDispositivo(m_ComPortLeitor);
    FecharDispositivo(m_ComPortBalanca);
    FecharDispositivo(m_ssClientBalanca);
}

void FonteDispositivos::Fechar()
{
    m_pesagemAtiva = false;
    m_retornos->Encerrar();
    FecharDispositivo(m_ComPortLeitor);
    FecharDispositivo(m_ComPortBalanca);
    FecharDispositivo(m_ssClientBalanca);
}
