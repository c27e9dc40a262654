/*
 * Keeps one connection to the PLC client library, from loading its functions to releasing its
 * handles. Configurar runs the steps in order: functions, tag names, connection and group, then
 * the write, identifier and data items, whose handles are stored by slot. Each poll then goes
 * through lerCaixa, which asks the identifier first and reads the data items only when it says
 * "1". Handles, tag names and last results are shared between threads under m_mutex, which is not
 * recursive, so the public methods lock and the private helpers expect the lock to be held. A
 * connection handle of -1 means disconnected, and polls, text writes and releases then do nothing.
 */
#include "LigacaoPLC.h"

#include "BancoDados.h"
#include "CatalogoErros.h"
#include "Configuracao.h"
#include "Dialogos.h"
#include "Relogio.h"
#include "RotinasTexto.h"
#include "NomeConsulta.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMutexLocker>

#include <cstring>

const QString Q_ParametrosPLC = QStringLiteral(
    "SELECT PB.PLC_COMUNICACAO,\n"
    "       PB.PLC_TAG_SERVER,\n"
    "       PB.PLC_TAG_IDENTIFICADOR,\n"
    "       PB.PLC_TAG_READ_ITEM1,\n"
    "       PB.PLC_TAG_WRITE_ITEM1\n"
    "  FROM KALDA_PCP.PARAMETRO_BALANCA PB\n"
    " WHERE PB.CODIGO_EMPRESA = :codigo_empresa::numeric\n"
    "   AND PB.ESTACAO = :estacao\n"
    " ORDER BY PB.ID_PARAMETRO_BALANCA");

namespace {

const QString ARQUIVO_BIBLIOTECA = QStringLiteral("libWTClient.so");

int intervaloConfigurado()
{
    return ConfiguracaoMs(QStringLiteral("PLC/IntervaloLeitura"), LigacaoPLC::INTERVALO_LEITURA_PADRAO);
}

// 0 when not set: the library's own limit applies (500 ms, or its legacy environment variable).
int tempoRespostaConfigurado()
{
    // Text that is no number, zero and negative values all end as 0, and NomeServidorBiblioteca
    // then leaves the server's address as it is.
    const QVariant v = Configuracao(QStringLiteral("PLC/TempoResposta"));
    bool ok = false;
    const int ms = v.isValid() ? v.toInt(&ok) : 0;
    return ok && ms > 0 ? ms : 0;
}

} // namespace

LigacaoPLC::LigacaoPLC(const QString &pastaBiblioteca)
    : m_pasta(pastaBiblioteca), m_intervaloLeitura(intervaloConfigurado()),
      m_tempoResposta(tempoRespostaConfigurado())
{
    // The array starts as zeros, but liberar takes anything other than -1 for a handle to remove,
    // so the slots must be marked empty first.
    m_itensDados.fill(-1);
}

// With m_carregada already true, CarregarBiblioteca returns at once and the functions given here
// stay in use.
LigacaoPLC::LigacaoPLC(const FuncoesWTClient &funcoes)
    : m_wt(funcoes), m_carregada(true), m_intervaloLeitura(intervaloConfigurado()),
      m_tempoResposta(tempoRespostaConfigurado())
{
    m_itensDados.fill(-1);
}

LigacaoPLC::~LigacaoPLC()
{
    // The mutex is taken because liberar expects its caller to hold it; after an earlier
    // disconnection it finds -1 and does nothing.
    QMutexLocker l(&m_mutex);
    liberar();
}

QString LigacaoPLC::Configurar(double codigoEmpresa, const QString &estacao)
{
    {
        // The lock ends with this block: the steps below take the same mutex themselves and would
        // wait forever if it were still held.
        QMutexLocker l(&m_mutex);
        // Holds the highest data slot, 31, not the number of items.
        m_qtdeTagLeitura = QTDE_DADOS - 1;
    }
    QString erro = CarregarBiblioteca();
    if (erro.isEmpty())
        erro = LerParametrosPLC(codigoEmpresa, estacao);
    // The order matters: the connection needs the server name just read, and each item needs the
    // connection and group handles. A failure after this point leaves the connection open until
    // DesconectarThread or the destructor releases it.
    if (erro.isEmpty())
        erro = ConectarPLC(TagServer());
    if (erro.isEmpty())
        erro = AdicionarTagPLC(TagWrite(), SLOT_ESCRITA);
    if (erro.isEmpty())
        erro = AdicionarTagPLC(TagIdent(), SLOT_IDENTIFICADOR);
    if (!erro.isEmpty())
        return erro;
    // A base name of "DB" becomes "DB[0]" to "DB[31]", with the index equal to the slot. A data
    // item that fails is reported as ERROR_9993, which tells it from the ERROR_9996 of the write
    // and identifier items.
    const QString base = TagRead();
    for (int k = 0; k < QTDE_DADOS; ++k) {
        if (!AdicionarTagPLC(base + QLatin1Char('[') + QString::number(k) + QLatin1Char(']'), k).isEmpty())
            return MensagemErro(QStringLiteral("ERROR_9993"));
    }
    return {};
}

QString LigacaoPLC::CarregarBiblioteca()
{
    QMutexLocker l(&m_mutex);
    if (m_carregada)
        return {};
    const QString pasta = m_pasta.isEmpty() ? QCoreApplication::applicationDirPath() : m_pasta;
    const QString caminho = QDir(pasta).filePath(ARQUIVO_BIBLIOTECA);
    const QString erro = MensagemErro(QStringLiteral("ERROR_9994"));
    if (!QFileInfo::exists(caminho)) {
        m_detalhe = QStringLiteral("Ocorreu uma falha na carga da biblioteca dinâmica \"%1\"!").arg(caminho);
        qWarning("%s", qUtf8Printable(m_detalhe));
        return erro;
    }
    // Never unloaded: a later worker loads it again and gets the same copy.
    QLibrary biblioteca(caminho);
    if (!biblioteca.load()) {
        m_detalhe = biblioteca.errorString();
        qWarning("%s", qUtf8Printable(m_detalhe));
        return erro;
    }
    FuncoesWTClient f;
    QStringList faltando;
    // Gathers the missing names instead of stopping at the first, so the detail lists them all at
    // once.
    auto resolver = [&](auto &funcao, const char *nome) {
        funcao = reinterpret_cast<std::remove_reference_t<decltype(funcao)>>(biblioteca.resolve(nome));
        if (!funcao)
            faltando << QString::fromLatin1(nome);
    };
    resolver(f.ConnectOPC, "ConnectOPC");
    resolver(f.AddOPCGroup, "AddOPCGroup");
    resolver(f.NumberOfOPCItems, "NumberOfOPCItems");
    resolver(f.GetOPCItemName, "GetOPCItemName");
    resolver(f.AddOPCItem, "AddOPCItem");
    resolver(f.ReadOPCItem, "ReadOPCItem");
    resolver(f.ConvertFileTimeToVBDate, "ConvertFileTimeToVBDate");
    resolver(f.WriteOPCItem, "WriteOPCItem");
    resolver(f.RemoveOPCItem, "RemoveOPCItem");
    resolver(f.RemoveOPCGroup, "RemoveOPCGroup");
    resolver(f.DisconnectOPC, "DisconnectOPC");
    if (!faltando.isEmpty()) {
        m_detalhe = QStringLiteral("Funções não encontradas em \"%1\": %2").arg(caminho, faltando.join(QStringLiteral(", ")));
        qWarning("%s", qUtf8Printable(m_detalhe));
        return erro;
    }
    // The table is copied only once every function was found, so m_wt is never half filled while
    // m_carregada is true.
    m_wt = f;
    m_carregada = true;
    return {};
}

QString LigacaoPLC::LerParametrosPLC(double codigoEmpresa, const QString &estacao)
{
    // The query fills local strings without the lock, so a slow database holds up no other user of
    // the link. The four names are then replaced together, and a query that throws leaves the
    // earlier ones in place.
    QString servidor, ident, leitura, escrita;
    try {
        Consulta q(CONSULTA(Q_ParametrosPLC));
        q.bind(QStringLiteral("codigo_empresa"), codigoEmpresa).bind(QStringLiteral("estacao"), estacao).exec();
        // No row leaves the names empty: the connection then fails as a server not set up.
        if (q.next()) {
            servidor = q.value(QStringLiteral("PLC_TAG_SERVER")).toString();
            ident = q.value(QStringLiteral("PLC_TAG_IDENTIFICADOR")).toString();
            leitura = q.value(QStringLiteral("PLC_TAG_READ_ITEM1")).toString();
            escrita = q.value(QStringLiteral("PLC_TAG_WRITE_ITEM1")).toString();
        }
    } catch (const std::exception &e) {
        QMutexLocker l(&m_mutex);
        m_detalhe = TextoExcecao(e);
        qWarning("%s", qUtf8Printable(m_detalhe));
        return MensagemErro(QStringLiteral("ERROR_9994"));
    }
    QMutexLocker l(&m_mutex);
    m_tagServer = servidor;
    m_tagIdent = ident;
    m_tagRead = leitura;
    m_tagWrite = escrita;
    return {};
}

// Also used for the values written. The cut comes before the conversion, and Latin-1 gives one
// byte per character, so the result has at most 100 bytes.
QByteArray LigacaoPLC::nomeBiblioteca(const QString &nome)
{
    // The library takes 8-bit names of at most 100 characters.
    return nome.left(TAMANHO_NOME).toLatin1();
}

// With a limit of 800, "plc1" becomes "plc1?resposta=800". The name is trimmed only when the limit
// is added.
QString LigacaoPLC::NomeServidorBiblioteca(const QString &servidor) const
{
    // The library takes the response limit with the server's address; an address that
    // already names one keeps it.
    if (m_tempoResposta <= 0 || servidor.contains(QLatin1Char('?')))
        return servidor;
    return servidor.trimmed() + QStringLiteral("?resposta=") + QString::number(m_tempoResposta);
}

QString LigacaoPLC::ConectarPLC(const QString &servidor)
{
    // Copied from m_conexao under the lock, because another thread may disconnect between the end
    // of the block and the test.
    bool falhou = false;
    {
        QMutexLocker l(&m_mutex);
        if (!m_carregada)
            return MensagemErro(QStringLiteral("ERROR_9994"));
        liberar(); // a second connect must not leave the first one open
        const QByteArray nome = nomeBiblioteca(NomeServidorBiblioteca(servidor));
        int32_t taxaAtualizacao = 0;
        float bandaMorta = 0.0f;
        m_conexao = m_wt.ConnectOPC("", nome.constData(), -1);
        m_grupo = m_wt.AddOPCGroup(m_conexao, "", &taxaAtualizacao, &bandaMorta);
        m_itensServidor.clear();
        // A server that reports 250 items gives 100 names; a count of zero or less skips the loop
        // and leaves the list empty.
        const int n = qMin(m_wt.NumberOfOPCItems(m_conexao), MAXIMO_NOMES_SERVIDOR);
        char buffer[TAMANHO_NOME + 1];
        for (int i = 1; i <= n; ++i) {
            // The buffer has one byte more than the library may fill, so a name of the full 100
            // characters still ends in a NUL, and a short one carries nothing over from the name
            // before.
            std::memset(buffer, 0, sizeof buffer);
            m_wt.GetOPCItemName(m_conexao, i - 1, buffer, TAMANHO_NOME);
            buffer[TAMANHO_NOME] = '\0';
            m_itensServidor << QString::fromLatin1(buffer);
        }
        falhou = m_conexao == -1;
    }
    if (!falhou)
        return {};
    // Outside the lock: the box waits for the operator.
    const QString erro = MensagemErro(QStringLiteral("ERROR_9995"));
    CaixaMensagem(erro, QStringLiteral(".:: Advertência ::."), QMessageBox::Warning, QMessageBox::Ok);
    return erro;
}

// Valid slots are 0 to 31, 98 and 99: the handle of any other is stored nowhere, so nothing could
// read, write or remove that item later. A failed add stores -1, which liberar skips.
QString LigacaoPLC::AdicionarTagPLC(const QString &nome, int slot)
{
    QMutexLocker l(&m_mutex);
    // Counts attempts, so an item the library refused is included.
    ++m_itensAdicionados;
    const QByteArray n = nomeBiblioteca(nome);
    const int32_t handle = m_carregada ? m_wt.AddOPCItem(m_conexao, m_grupo, n.constData()) : -1;
    if (slot >= 0 && slot < QTDE_DADOS)
        m_itensDados[slot] = handle;
    else if (slot == SLOT_ESCRITA)
        m_itemEscrita = handle;
    else if (slot == SLOT_IDENTIFICADOR)
        m_itemIdentificador = handle;
    // The library signals an item it cannot add with -1.
    return handle == -1 ? MensagemErro(QStringLiteral("ERROR_9996")) : QString();
}

bool LigacaoPLC::EscreverTagPLC(const QString &nome, int slot, const QString &valor)
{
    Q_UNUSED(nome); // the slot decides
    QMutexLocker l(&m_mutex);
    if (!m_carregada || m_conexao == -1)
        return false;
    int32_t item = -1;
    if (slot >= 0 && slot < QTDE_DADOS)
        item = m_itensDados[slot];
    else if (slot == SLOT_ESCRITA)
        item = m_itemEscrita;
    else if (slot == SLOT_IDENTIFICADOR)
        item = m_itemIdentificador;
    // Zeroed first, so the bytes after a short text are NULs.
    WTValor v{};
    v.tipo = WT_TEXTO;
    const QByteArray texto = nomeBiblioteca(valor);
    std::memcpy(v.texto, texto.constData(), size_t(texto.size()));
    const int32_t rc = m_wt.WriteOPCItem(m_conexao, m_grupo, item, &v, 0);
    // Set on failures only: a later success does not clear the code, so it tells why the last
    // failure happened, not whether the link works now.
    if (rc != 0)
        m_ultimaFalha = rc;
    return rc == 0;
}

// The caller holds the mutex and has checked the connection. The slot must be 99 or 0 to 31, since
// any other value goes straight into the array as an index.
int32_t LigacaoPLC::lerItem(int slot, WTValor &valor)
{
    const int32_t item = slot == SLOT_IDENTIFICADOR ? m_itemIdentificador : m_itensDados[slot];
    const int32_t rc = m_wt.ReadOPCItem(m_conexao, m_grupo, item, &valor, &m_horario, &m_qualidade);
    m_wt.ConvertFileTimeToVBDate(&m_horario, &m_dataHora);
    m_valor = valor;
    if (rc != 0)
        m_ultimaFalha = rc;
    return rc;
}

QString LigacaoPLC::DadosUltimaCaixa() const
{
    QMutexLocker l(&m_mutex);
    return m_dadosUltimaCaixa;
}

int32_t LigacaoPLC::UltimaFalha() const
{
    QMutexLocker l(&m_mutex);
    return m_ultimaFalha;
}

// An integer 1 and the text "1" both give "1", so the PLC may use either type for the identifier
// and the data. The length is bounded by the field, for a text that fills it without a NUL. Other
// types give "", which lerCaixa takes as an unused item.
QString LigacaoPLC::textoValor(const WTValor &valor)
{
    switch (valor.tipo) {
    case WT_INTEIRO:
        return QString::number(valor.inteiro);
    case WT_TEXTO:
        return QString::fromLatin1(valor.texto, qsizetype(strnlen(valor.texto, WT_TAMANHO_TEXTO)));
    default:
        return {};
    }
}

// Drops the Resultado: a poll without a box and a PLC that did not answer both return "" here, and
// only vERRO tells them apart.
QString LigacaoPLC::ObterLeituraCaixa(QString &vERRO)
{
    QString leitura;
    lerCaixa(leitura, vERRO);
    return leitura;
}

LigacaoPLC::Resultado LigacaoPLC::LerCaixa(QString &leitura, QString &vERRO)
{
    return lerCaixa(leitura, vERRO);
}

// vERRO is never cleared here and must come in empty: text already in it would make the loop skip
// every character. On Caixa it may still be set, for a box that is there but has a bad value.
LigacaoPLC::Resultado LigacaoPLC::lerCaixa(QString &leitura, QString &vERRO)
{
    leitura.clear();
    QMutexLocker l(&m_mutex);
    // Stopped: the handles are gone and must not reach the library again.
    if (!m_carregada || m_conexao == -1)
        return Resultado::SemCaixa;
    WTValor valor{};
    if (lerItem(SLOT_IDENTIFICADOR, valor) != 0) {
        vERRO = MensagemErro(QStringLiteral("ERROR_9996"));
        return Resultado::FalhaLigacao;
    }
    // The comparison is exact: "01" or "1 " is no box.
    if (textoValor(valor) != QLatin1String("1"))
        return Resultado::SemCaixa;

    // Every item is read, also past one that is no character: the values tell this box
    // from the next (the library brings them all in one request anyway).
    QStringList dados;
    for (int k = 0; k < QTDE_DADOS; ++k) {
        // Returns before m_dadosUltimaCaixa is replaced, so DadosUltimaCaixa still describes the
        // last box read in full.
        if (lerItem(k, valor) != 0) {
            vERRO = MensagemErro(QStringLiteral("ERROR_9997"));
            return Resultado::FalhaLigacao;
        }
        const QString texto = textoValor(valor);
        dados << texto;
        // Empty items add nothing, wherever they stand. After the first bad value no more
        // characters are gathered, but the values still go into dados.
        if (texto.isEmpty() || !vERRO.isEmpty())
            continue;
        bool ok = false;
        // Items 65, 66 and an empty one give "AB"; "-1", "70000" or "A" sets ERROR_9997.
        const int codigo = texto.toInt(&ok);
        // One UTF-16 code per item; anything else is not a character of the reading.
        if (!ok || codigo < 0 || codigo > 0xFFFF) {
            vERRO = MensagemErro(QStringLiteral("ERROR_9997"));
            continue;
        }
        leitura += QChar(char16_t(codigo));
    }
    // Empty items keep their place between the commas, so "65,,66" and "65,66," remain different
    // boxes.
    m_dadosUltimaCaixa = dados.join(QLatin1Char(','));
    // A control character (a NUL item) is no character of a box's reading.
    if (vERRO.isEmpty() && PossuiCaracteresControle(leitura))
        vERRO = MensagemErro(QStringLiteral("ERROR_9997"));
    return Resultado::Caixa;
}

void LigacaoPLC::AguardarProximaLeitura()
{
    // IntervaloLeitura releases the lock before the sleep starts, so a write or disconnection does
    // not wait for the pause.
    RelogioAtual().dormir(IntervaloLeitura());
}

int LigacaoPLC::IntervaloLeitura() const
{
    QMutexLocker l(&m_mutex);
    return m_intervaloLeitura;
}

void LigacaoPLC::setIntervaloLeitura(int ms)
{
    QMutexLocker l(&m_mutex);
    m_intervaloLeitura = qMax(0, ms);
}

// The caller holds the mutex. Items go first, then the group, then the connection, as each call
// needs the handles of the level above it.
void LigacaoPLC::liberar()
{
    if (!m_carregada || m_conexao == -1)
        return;
    for (int32_t &item : m_itensDados) {
        if (item != -1)
            m_wt.RemoveOPCItem(m_conexao, m_grupo, item);
        // Back to -1, so that neither a second release nor a new connection uses a handle of the
        // old one.
        item = -1;
    }
    for (int32_t *item : {&m_itemEscrita, &m_itemIdentificador}) {
        if (*item != -1)
            m_wt.RemoveOPCItem(m_conexao, m_grupo, *item);
        *item = -1;
    }
    m_wt.RemoveOPCGroup(m_conexao, m_grupo);
    m_wt.DisconnectOPC(m_conexao);
    m_itensAdicionados = 0;
    // Cleared last because the calls above need it; from here on, polls return SemCaixa and
    // EscreverTagPLC returns false.
    m_conexao = -1;
}

void LigacaoPLC::DesconectarThread()
{
    QMutexLocker l(&m_mutex);
    liberar();
}

QString LigacaoPLC::TagServer() const
{
    QMutexLocker l(&m_mutex);
    return m_tagServer;
}

QString LigacaoPLC::TagIdent() const
{
    QMutexLocker l(&m_mutex);
    return m_tagIdent;
}

QString LigacaoPLC::TagRead() const
{
    QMutexLocker l(&m_mutex);
    return m_tagRead;
}

QString LigacaoPLC::TagWrite() const
{
    QMutexLocker l(&m_mutex);
    return m_tagWrite;
}

int LigacaoPLC::QtdeTagLeitura() const
{
    QMutexLocker l(&m_mutex);
    return m_qtdeTagLeitura;
}

// True only for the moment of the call: the other thread may disconnect right after the lock is
// released.
bool LigacaoPLC::Conectado() const
{
    QMutexLocker l(&m_mutex);
    return m_conexao != -1;
}

int32_t LigacaoPLC::Conexao() const
{
    QMutexLocker l(&m_mutex);
    return m_conexao;
}

// A full Configurar on a new link gives 34: write, identifier and 32 data items. Releasing an open
// connection sets it back to 0.
int LigacaoPLC::ItensAdicionados() const
{
    QMutexLocker l(&m_mutex);
    return m_itensAdicionados;
}

QStringList LigacaoPLC::ItensServidor() const
{
    QMutexLocker l(&m_mutex);
    return m_itensServidor;
}

// Keeps the last failure of the library load or the tag query; a later success does not empty it.
QString LigacaoPLC::DetalheFalha() const
{
    QMutexLocker l(&m_mutex);
    return m_detalhe;
}
