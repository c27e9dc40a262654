#include "CicloProducao.h"

#include "CatalogoErros.h"
#include "CicloInterno.h"
#include "DiarioCaixas.h"
#include "Q_CicloProducao.h"
#include "RotinasTexto.h"
#include "U_KALDA.h"
#include "NomeConsulta.h"

using namespace ciclo;

namespace ciclo {

std::optional<qint64> inteiro(const QString &texto)
{
    const QString t = texto.trimmed();
    int i = 0;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        ++i;
    if (i == t.size() || t.size() - i > 18)
        return std::nullopt;
    for (int j = i; j < t.size(); ++j) {
        if (t[j] < QLatin1Char('0') || t[j] > QLatin1Char('9'))
            return std::nullopt;
    }
    return t.toLongLong();
}

std::optional<double> decimal(const QString &texto)
{
    QString t = texto.trimmed();
    int i = 0;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        ++i;
    int digitos = 0;
    int separadores = 0;
    for (int j = i; j < t.size(); ++j) {
        const QChar c = t[j];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            ++digitos;
        } else if (c == QLatin1Char(',') || c == QLatin1Char('.')) {
            ++separadores;
            t[j] = QLatin1Char('.');
        } else {
            return std::nullopt;
        }
    }
    if (digitos == 0 || separadores > 1)
        return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

QSqlRecord primeiraLinha(Consulta &q)
{
    q.exec();
    if (q.next())
        return q.record();
    QSqlRecord vazio = q.record();
    vazio.clearValues();
    return vazio;
}

namespace {
Consulta &vincularProducaoAutomatica(Consulta &insercao, const RegistroProducaoAutomatica &r)
{
    // An empty text is stored as null, as the ERP's database has always stored it. Device texts
    // may hold anything: control characters (NUL included) written out and cut to the columns'
    // widths (varchar 400 and 4000), so the box always gets its row.
    const auto textoOuNulo = [](const QString &t) {
        return t.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(t);
    };
    insercao.bind(QStringLiteral("id_linha_producao"), r.idLinhaProducao)
        .bind(QStringLiteral("id_pre_etiqueta"), r.idPreEtiqueta)
        .bind(QStringLiteral("id_lote_entrada"), r.idLoteEntrada)
        .bind(QStringLiteral("data_producao"), r.dataProducao)
        .bind(QStringLiteral("string_plc"), textoOuNulo(TextoParaColuna(r.stringPlc, 400)))
        .bind(QStringLiteral("mensagem_erro"), textoOuNulo(TextoParaColuna(r.mensagemErro, 4000)))
        .bind(QStringLiteral("id_tabela_pcp"), r.idTabelaPcp);
    return insercao;
}
} // namespace

double gravarProducaoAutomatica(Consulta &insercao, const RegistroProducaoAutomatica &r)
{
    vincularProducaoAutomatica(insercao, r).exec();
    if (!insercao.next())
        throw ErroBanco(insercao.nome(), QStringLiteral("linha gravada sem identificador"));
    return insercao.value(0).toDouble();
}

} // namespace ciclo

RegistroProducaoAutomatica RegistroProducaoAutomatica::SemCaixa(const QVariant &idLinhaProducao,
                                                                const QString &mensagem)
{
    RegistroProducaoAutomatica r;
    r.idLinhaProducao = idLinhaProducao;
    r.mensagemErro = mensagem;
    return r;
}

QVariant RegistroProducaoAutomatica::PreEtiqueta(const QString &serial)
{
    const auto numero = inteiro(serial);
    return numero ? QVariant(double(*numero)) : QVariant();
}

double GravaProducaoAutomatica(const RegistroProducaoAutomatica &registro)
{
    Consulta insercao(CONSULTA(Q_InsereProducao_Automatica));
    return gravarProducaoAutomatica(insercao, registro);
}

CicloProducao::CicloProducao(AmbienteCiclo &ambiente) : m_ambiente(ambiente)
{
    auto preparar = [](const QString &nome, const QString &sql) {
        return std::make_unique<Consulta>(nome, sql, ALIAS_BANCO, Consulta::Preparada);
    };
    m_qParametros = preparar(CONSULTA(Q_Parametros));
    m_qPreEtiquetaProduzida = preparar(CONSULTA(Q_PreEtiquetaProduzida));
    m_qBuscaPreEtiqueta = preparar(CONSULTA(Q_BuscaPreEtiqueta));
    m_qLinhaProducao = preparar(CONSULTA(Q_LinhaProducao));
    m_qOrdemProducaoDefault = preparar(CONSULTA(Q_OrdemProducaoDefault));
    m_qPrioridadeOP = preparar(CONSULTA(Q_Prioridade_OP));
    m_qOrdemProducao = preparar(CONSULTA(Q_OrdemProducao));
    m_qDetalhesProduto = preparar(CONSULTA(Q_DetalhesProduto));
    m_qControlePeca = preparar(CONSULTA(Q_ControlePeca));
    m_qTara = preparar(CONSULTA(Q_Tara));
    m_qValidarEtiqueta = preparar(CONSULTA(Q_ValidarEtiqueta));
    m_qLimpaClausulaIn = preparar(CONSULTA(Q_LimpaClausulaIn));
    m_qInsereClausulaIn = preparar(CONSULTA(Q_InsereClausulaIn));
    m_qEspecieMovimento = preparar(CONSULTA(Q_EspecieMovimento));
    m_qNumeroCaixa = preparar(CONSULTA(Q_NumeroCaixa));
    m_qInsereLoteEntrada = preparar(CONSULTA(Q_InsereLoteEntrada));
    m_qQuantidadeProduzida = preparar(CONSULTA(Q_QuantidadeProduzida));
    m_qConcluiItem = preparar(CONSULTA(Q_ConcluiItem));
    m_qDiarioChaveCaixa = preparar(CONSULTA(Q_DiarioChaveCaixa));
    m_qDiarioLinhaGravada = preparar(CONSULTA(Q_DiarioLinhaGravada));
    m_qDiarioLinhaEntrada = preparar(CONSULTA(Q_DiarioLinhaEntrada));
    m_qDiarioEtiquetaPendente = preparar(CONSULTA(Q_DiarioEtiquetaPendente));
    m_qInsereProducaoAutomatica = preparar(CONSULTA(Q_InsereProducao_Automatica));
    m_qLayoutOrdem = preparar(CONSULTA(Q_Layout_Ordem));
    m_qLayout = preparar(CONSULTA(Q_Layout));
    m_sessao = IdentidadeSessao();

    const ContextoEstacao &ctx = m_ambiente.contexto();
    // Until a pre-label names its line, rows belong to the line the station runs.
    vLinhaProducao = campo(ctx.linha, QStringLiteral("id_linha_producao")).toInt();
    vImprimiEtiquetaErro = campo(ctx.linha, QStringLiteral("imprime_etiqueta_erro")).toInt();
    m_parametros = ctx.parametros;

    // Every row the cycle writes names the line and workstation that read its box, whatever line
    // its pre-label names (the worker's own rows leave them null: they are the selected line's).
    for (Consulta *q : {m_qInsereProducaoAutomatica.get(), m_qDiarioLinhaEntrada.get()})
        q->bind(QStringLiteral("id_linha_leitura"), campo(ctx.linha, QStringLiteral("id_linha_producao")))
            .bind(QStringLiteral("estacao_leitura"), ctx.estacao);

    // Boxes a previous run (or this station before a crash) took without finishing them, in
    // this database's journal of the line (the one the worker owns).
    QString arquivoDiario = m_ambiente.arquivoDiario();
    if (arquivoDiario.isEmpty())
        arquivoDiario = DiarioCaixas::Arquivo(campo(ctx.linha, QStringLiteral("id_linha_producao")).toInt(), ctx.estacao);
    m_diario = std::make_unique<DiarioCaixas>(arquivoDiario);
    AvisosDiario();
    RecuperarDiario();
    m_ociosa.start();
}

CicloProducao::~CicloProducao() = default;

void CicloProducao::Reportar(const QString &codigo)
{
    m_caixa.vERRO = MensagemErro(codigo);
}

void CicloProducao::LimparVariaveisCaixa()
{
    m_caixa = Caixa{};
}

void CicloProducao::ProcessarCaixa(const QString &retorno, const QString &erroLeitura)
{
    try {
        Processar(retorno, erroLeitura);
    } catch (const std::exception &e) {
        m_caixa.textoExcecao = TextoExcecao(e);
        throw;
    }
}

void CicloProducao::Processar(const QString &retorno, const QString &erroLeitura)
{
    m_caixa.FRetorno = retorno;
    m_caixa.pesadaSemBanco = std::exchange(m_retomadaPesada, false);
    if (!erroLeitura.isEmpty())
        m_caixa.vERRO = erroLeitura;
    if (m_caixa.FRetorno.isEmpty() && m_caixa.vERRO.isEmpty())
        return;

    // Kept on the workstation before the line learns the box was taken: whatever fails from
    // here on, the box ends as a log row (RecuperarDiario). A reader's barcode is already
    // there (RegistrarLeitura): its entry gets the whole reading. A box run again after its
    // session broke keeps its entry.
    m_erroLeitura = erroLeitura;
    m_etiquetaPendente.reset();
    m_commitEnviado = false;
    m_commitConfirmado = false;
    m_leituraParcial = false;
    m_ocupadoEnviado = m_repetida && m_repetida->ocupadoEnviado;
    if (m_repetida && m_repetida->entradaDiario != 0)
        m_entradaDiario = m_repetida->entradaDiario;
    else if (m_entradaDiario == 0)
        m_entradaDiario = m_diario->registrar(m_caixa.FRetorno, erroLeitura);
    else
        m_diario->completar(m_entradaDiario, m_caixa.FRetorno, erroLeitura);
    // A session that idled may have been ended meanwhile (server restart, failover, idle
    // timeout) while it still looks open: it is asked before the line hears of the box, and
    // the box runs on the next session.
    if (!ConexaoViva(BancoDados(), m_ociosa.elapsed()))
        throw ErroConexao(QStringLiteral("ConexaoThread"), QStringLiteral("A conexão com o banco de dados foi perdida."));
    if (!m_caixa.FRetorno.isEmpty() && !m_ocupadoEnviado) {
        m_ambiente.Sincronizar();
        m_ocupadoEnviado = true;
    }

    // Everything the box writes commits together: its lot and pre-label, its lote_entrada
    // row, its order item and its log row (the success row, or the error row of a check).
    double idLinha = 0;
    bool gravada = false;
    {
        Transacao caixa;
        try {
            if (!m_caixa.FRetorno.isEmpty())
                VerificarEGravar();
            gravada = m_caixa.vERRO.isEmpty();
            idLinha = gravada ? m_idLinhaSucesso : gravarProducaoAutomatica(*m_qInsereProducaoAutomatica, RegistroErro());
            // The database knows the entry's box committed, whatever the journal kept.
            m_qDiarioChaveCaixa->bind(QStringLiteral("chave_diario"), m_diario->chave(m_entradaDiario))
                .bind(QStringLiteral("id_producao_automatica"), idLinha)
                .bind(QStringLiteral("sucesso"), gravada ? 1 : 0)
                .execAdiado();
            m_diario->gravando(m_entradaDiario, idLinha, gravada);
            m_commitEnviado = true;
            caixa.commit();
            m_commitConfirmado = true;
        } catch (...) {
            // Nothing of the box stayed: no row may name what was rolled back.
            caixa.rollback();
            m_caixa.vIdLoteEntrada = 0;
            m_idLinhaSucesso = 0;
            throw;
        }
    }
    m_diario->gravada(m_entradaDiario);

    // Labels only for what is committed.
    if (gravada) {
        EmiteEtiquetaCaixa(1, m_caixa.numeroCaixaEtiqueta);
        if (!m_caixa.vERRO.isEmpty()) {
            // The label failed: its own row is written; the box's error row follows.
            idLinha = gravarProducaoAutomatica(*m_qInsereProducaoAutomatica, RegistroErro());
        }
    }
    if (!m_caixa.vERRO.isEmpty() && vImprimiEtiquetaErro == 1)
        m_ambiente.ImpressaoErro(1, idioma_padrao, textoId(idLinha));
    m_diario->concluir(m_entradaDiario);
    m_entradaDiario = 0;
    m_ociosa.restart();
    m_ambiente.Aguardando();
    m_ambiente.ExecutaBotaoAtualizar();
}

void CicloProducao::RegistrarLeitura(const QString &leitura)
{
    // Also the reading of the failure row, should the source fail before handing the box over.
    m_caixa.FRetorno = leitura;
    if (m_entradaDiario == 0) {
        m_entradaDiario = m_diario->registrar(leitura, QString());
        m_leituraParcial = true;
    }
}

bool CicloProducao::CaixaARepetir(CaixaRepetida &caixa) const
{
    // A recorded box whose label waits for the database: only the label runs again.
    if (m_etiquetaPendente && m_entradaDiario != 0) {
        caixa.etiqueta = m_etiquetaPendente;
        caixa.leitura = m_caixa.FRetorno;
        caixa.entradaDiario = m_entradaDiario;
        caixa.ocupadoEnviado = true;
        return true;
    }
    // A reader's barcode alone goes back to its source, to be checked and weighed again.
    if (m_entradaDiario == 0 || m_commitConfirmado)
        return false;
    caixa.commitIncerto = m_commitEnviado;
    caixa.sessao = m_sessao;
    caixa.leitura = m_caixa.FRetorno;
    caixa.erroLeitura = m_leituraParcial ? QString() : m_erroLeitura;
    caixa.entradaDiario = m_entradaDiario;
    caixa.ocupadoEnviado = !m_leituraParcial && m_ocupadoEnviado;
    caixa.soLeitura = m_leituraParcial;
    return true;
}

void CicloProducao::RetomarLeitura(const CaixaRepetida &caixa)
{
    // RegistrarLeitura finds the entry taken, and the whole reading completes it.
    m_caixa.FRetorno = caixa.leitura;
    m_entradaDiario = caixa.entradaDiario;
    m_leituraParcial = true;
    m_retomadaPesada = caixa.peso.has_value();
}

void CicloProducao::RepetirCaixa(const CaixaRepetida &caixa)
{
    m_etiquetaPendente.reset();
    if (caixa.etiqueta) {
        ReemitirEtiqueta(caixa);
        return;
    }
    if (caixa.commitIncerto && ResolverCommitIncerto(caixa))
        return;
    m_repetida = &caixa;
    struct Fim
    {
        const CaixaRepetida *&repetida;
        ~Fim() { repetida = nullptr; }
    } fim{m_repetida};
    ProcessarCaixa(caixa.leitura, caixa.erroLeitura);
}

void CicloProducao::VerificarEGravar()
{
    // The reading's own error (tag failure, unusable barcode) wins over every check.
    if (m_caixa.vERRO.isEmpty())
        LerCodigoProduto();
    if (m_caixa.vERRO.isEmpty())
        LerNumeroCaixa();
    if (m_caixa.vERRO.isEmpty()) {
        AnteciparConsultasIniciais();
        ValidaPreEtiqueta();
    }
    if (m_caixa.vERRO.isEmpty())
        LerPeso();
    if (m_caixa.vERRO.isEmpty())
        LerPecas();
    if (m_caixa.vERRO.isEmpty())
        DefineOrigem();
    bool almoxarifadoDaOrdem = false;
    if (m_caixa.vERRO.isEmpty()) {
        DefineAlmoxarifado();
        almoxarifadoDaOrdem = m_caixa.codigo_almoxarifado.isNull();
    }
    if (m_caixa.vERRO.isEmpty())
        DefineIndicadores();
    if (m_caixa.vERRO.isEmpty()) {
        BuscaDetalhesProduto(m_caixa.FCodigoProduto);
        // Neither the process nor the line names a warehouse: the box goes to the one of
        // its own order's material, never to the previous box's.
        if (almoxarifadoDaOrdem)
            m_caixa.codigo_almoxarifado = campo(m_ordemProducao, QStringLiteral("codigo_almoxarifado"));
    }
    if (m_caixa.vERRO.isEmpty())
        ValidaPesoPecas();
    if (m_caixa.vERRO.isEmpty())
        SeparaLoteAmostra();
    if (m_caixa.vERRO.isEmpty())
        RegistraProducao();
}

double CicloProducao::GravarLinhaEntrada(const QString &chave, const RegistroProducaoAutomatica &r)
{
    m_qDiarioLinhaEntrada->bind(QStringLiteral("chave_diario"), chave);
    vincularProducaoAutomatica(*m_qDiarioLinhaEntrada, r).exec();
    return m_qDiarioLinhaEntrada->next() ? m_qDiarioLinhaEntrada->value(0).toDouble() : 0;
}

void CicloProducao::LerCodigoProduto()
{
    const QString codigo = copia(m_caixa.FRetorno, 1, 9);
    const auto n = inteiro(codigo);
    if (!n) {
        m_caixa.vERRO = MensagemLeituraIlegivel(QStringLiteral("ERROR_0001"), QStringLiteral("código de produto"), codigo);
        return;
    }
    m_caixa.FCodigoProduto = QString::number(*n);
    if (m_caixa.FCodigoProduto.isEmpty() || m_caixa.FCodigoProduto == QLatin1String("0"))
        Reportar(QStringLiteral("ERROR_0001"));
}

void CicloProducao::LerNumeroCaixa()
{
    m_caixa.FNumeroCaixa = copia(m_caixa.FRetorno, 10, 10);
    if (m_caixa.FNumeroCaixa.isEmpty() || m_caixa.FNumeroCaixa == QLatin1String("0000000000"))
        Reportar(QStringLiteral("ERROR_0001"));
    else if (!inteiro(m_caixa.FNumeroCaixa))
        m_caixa.vERRO = MensagemLeituraIlegivel(QStringLiteral("ERROR_0001"), QStringLiteral("número da pré-etiqueta"),
                                m_caixa.FNumeroCaixa);
}

void CicloProducao::AnteciparConsultasIniciais()
{
    // The box's first lookups do not wait for one another's answers, so they travel together:
    // the pre-label as a box already produced and as a pre-label, the line (the station's,
    // the line of nearly every pre-label it reads) and the company's parameters. Each check
    // below still asks its own question; one asked with other values asks the server again.
    const auto numero = inteiro(m_caixa.FNumeroCaixa);
    Lote lote;
    lote.adicionar(m_qPreEtiquetaProduzida->bind(QStringLiteral("id_pre_etiqueta"), double(numero.value_or(0))));
    if (numero)
        lote.adicionar(m_qBuscaPreEtiqueta->bind(QStringLiteral("id_pre_etiqueta"), double(*numero)));
    const ContextoEstacao &ctx = m_ambiente.contexto();
    lote.adicionar(m_qLinhaProducao->bind(QStringLiteral("id_linha_producao"), campo(ctx.linha, QStringLiteral("id_linha_producao")).toInt()));
    lote.adicionar(m_qParametros->bind(QStringLiteral("codigo_empresa"), campo(ctx.linha, QStringLiteral("codigo_empresa")).toDouble()));
    lote.enviar();
}

void CicloProducao::ValidaPreEtiqueta()
{
    // Box already produced: the serial as a number, 0 when it is none.
    const double serial = double(inteiro(m_caixa.FNumeroCaixa).value_or(0));
    m_qPreEtiquetaProduzida->bind(QStringLiteral("id_pre_etiqueta"), serial).exec();
    if (m_qPreEtiquetaProduzida->next()) {
        Reportar(QStringLiteral("ERROR_0005"));
        return;
    }

    const auto numero = inteiro(m_caixa.FNumeroCaixa);
    if (!numero)
        throw Erro(QStringLiteral("Número de pré-etiqueta inválido na leitura da caixa: \"%1\".").arg(m_caixa.FNumeroCaixa));
    m_qBuscaPreEtiqueta->bind(QStringLiteral("id_pre_etiqueta"), double(*numero));
    const QSqlRecord pre = primeiraLinha(*m_qBuscaPreEtiqueta);
    if (nulo(pre, QStringLiteral("id_pre_etiqueta"))) {
        Reportar(QStringLiteral("ERROR_0004"));
        m_caixa.preEtiquetaInexistente = true;
        return;
    }
    vLinhaProducao = campo(pre, QStringLiteral("id_linha_producao")).toInt();
    empresaLinhaPreEtiqueta = campo(pre, QStringLiteral("codigo_empresa"));

    m_qLinhaProducao->bind(QStringLiteral("id_linha_producao"), vLinhaProducao);
    m_linhaProducao = primeiraLinha(*m_qLinhaProducao);
    if (!nulo(m_linhaProducao, QStringLiteral("id_linha_producao")))
        vImprimiEtiquetaErro = campo(m_linhaProducao, QStringLiteral("imprime_etiqueta_erro")).toInt();
    else
        Reportar(QStringLiteral("ERROR_0014"));

    // A sample still to be collected must leave the line, whatever the line's state.
    if (texto(pre, QStringLiteral("amostra")) == QLatin1String("S") &&
        nulo(pre, QStringLiteral("data_coleta_amostra")))
        Reportar(QStringLiteral("ERROR_0018"));
}

void CicloProducao::LerPeso()
{
    m_caixa.FPeso = copia(m_caixa.FRetorno, 26);
    const int g = m_caixa.FPeso.indexOf(QLatin1Char('g'));
    if (g >= 0)
        m_caixa.FPeso.remove(g, 1);
    const auto v = decimal(m_caixa.FPeso);
    if (!v) {
        m_caixa.Peso_Gravar = 0;
        Reportar(QStringLiteral("ERROR_0002"));
        return;
    }
    m_caixa.Peso_Gravar = arredondaPeso(*v / 1000.0);
    if (m_caixa.Peso_Gravar <= 0)
        Reportar(QStringLiteral("ERROR_0002"));
}

void CicloProducao::LerPecas()
{
    m_caixa.FPecas = copia(m_caixa.FRetorno, 23, 2);
    // The PLC must report the pieces; a scale/reader line may send "00".
    if (m_ambiente.esteira() == QLatin1String("Velor") &&
        (m_caixa.FPecas.isEmpty() || m_caixa.FPecas == QLatin1String("00")))
        Reportar(QStringLiteral("ERROR_0010"));
    else if (!m_caixa.FPecas.isEmpty() && !inteiro(m_caixa.FPecas))
        m_caixa.vERRO = MensagemLeituraIlegivel(QStringLiteral("ERROR_0010"), QStringLiteral("quantidade de peças"), m_caixa.FPecas);
}

void CicloProducao::DefineOrigem()
{
    const QString tipo = texto(m_linhaProducao, QStringLiteral("tipo_processo"));
    m_caixa.Operacao = tipo;
    m_caixa.v_origem = tipo;
    if (tipo == QLatin1String("D"))
        Origem = QStringLiteral("P");
    else if (tipo == QLatin1String("E") || tipo == QLatin1String("M") || tipo == QLatin1String("I") ||
             tipo == QLatin1String("T"))
        Origem = tipo;
}

void CicloProducao::DefineAlmoxarifado()
{
    const QSqlRecord &processo = m_ambiente.contexto().processo;
    if (numero(processo, QStringLiteral("codigo_almoxarifado")) > 0)
        m_caixa.codigo_almoxarifado = numero(processo, QStringLiteral("codigo_almoxarifado"));
    else if (!nulo(m_linhaProducao, QStringLiteral("codigo_almoxarifado_producao")))
        m_caixa.codigo_almoxarifado = numero(m_linhaProducao, QStringLiteral("codigo_almoxarifado_producao"));
    else
        m_caixa.codigo_almoxarifado = QVariant();
}

void CicloProducao::DefineIndicadores()
{
    m_caixa.producao = false;
    m_caixa.reprocessa = false;
    m_caixa.reimpressao = false;
    if (utiliza_rendimento.isNull() || utiliza_rendimento.toString().isEmpty()) {
        const QVariant v = BuscaConfiguracao(QStringLiteral("utiliza_rendimento"));
        utiliza_rendimento = v.isNull() ? QVariant(0) : v;
    }
}

RegistroProducaoAutomatica CicloProducao::RegistroCaixa(const QString &mensagem) const
{
    RegistroProducaoAutomatica r;
    r.idLinhaProducao = nuloSeZero(vLinhaProducao);
    if (!m_caixa.preEtiquetaInexistente)
        r.idPreEtiqueta = RegistroProducaoAutomatica::PreEtiqueta(m_caixa.FNumeroCaixa);
    r.idLoteEntrada = nuloSeZero(m_caixa.vIdLoteEntrada);
    r.dataProducao = m_caixa.data_producao;
    r.stringPlc = m_caixa.FRetorno;
    r.mensagemErro = mensagem;
    if (!m_caixa.numero_op.isEmpty())
        r.idTabelaPcp = m_caixa.numero_op.toDouble();
    return r;
}

void CicloProducao::GravarLinhaExcecao()
{
    GravarLinhaExcecao(m_caixa.textoExcecao);
}

void CicloProducao::GravarLinhaExcecao(const QString &detalhe)
{
    RegistroProducaoAutomatica r = RegistroErro();
    r.idLinhaProducao = double(vLinhaProducao);
    if (m_caixa.vERRO.isEmpty() && !detalhe.trimmed().isEmpty())
        r.mensagemErro = MensagemErro(QStringLiteral("ERROR_9999")) + QStringLiteral(" - ") + detalhe.trimmed();
    if (m_entradaDiario == 0) {
        gravarProducaoAutomatica(*m_qInsereProducaoAutomatica, r);
        return;
    }
    // Its own transaction (the box's was rolled back), as the entry's one row: a crash before
    // the entry goes does not make its recovery write a second one.
    GravarLinhaEntrada(m_diario->chave(m_entradaDiario), r);
    {
        m_diario->concluir(m_entradaDiario);
        m_entradaDiario = 0;
    }
}

QVariant CicloProducao::LayoutEtiquetaErro() const
{
    // A box whose line failed the check (or a failure before any box) still gets an error
    // label that prints: the layout of the line the station runs.
    if (nulo(m_linhaProducao, QStringLiteral("id_linha_producao")))
        return campo(m_ambiente.contexto().linha, QStringLiteral("id_layout_pre_etq_erro"));
    return campo(m_linhaProducao, QStringLiteral("id_layout_pre_etq_erro"));
}
