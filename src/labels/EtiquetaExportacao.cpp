#include "EtiquetaExportacao.h"

#include "BancoDados.h"
#include "CodificacaoAnsi.h"
#include "NomeConsulta.h"
#include "ParametrosEtiqueta.h"
#include "Relogio.h"
#include "TextoEtiqueta.h"
#include "TextoValor.h"
#include "U_EtiquetaZPL.h"
#include "U_GeraEtiquetaProducao.h"
#include "U_KALDA.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlField>
#include <cmath>
#include <limits>

namespace {

const QString Q_CamposLayout = QStringLiteral(
    "SELECT r.ordem ordem_registro, l.ID_LAYOUT_EXP_CAMPO, l.ID_LAYOUT_EXP_REGISTRO, l.ORDEM, "
    "l.NOME,\n"
    "       l.TIPO, l.CONTEUDO, l.FORMATO, l.TAMANHO, l.ELIMINA_ESPACO_VAZIO, r.FIXO\n"
    "  FROM KALDA_VEN.LAYOUT_EXP_CAMPO l\n"
    "  JOIN kalda_ven.layout_exp_registro r ON r.id_layout_exp_registro = "
    "l.id_layout_exp_registro\n"
    " WHERE r.id_layout_exp = :id_layout_exp\n"
    " ORDER BY r.ordem, l.ordem, r.id_layout_exp_registro, l.id_layout_exp_campo");

// Makes the ERP's format models write the comma as decimal and the point as group separator.
const QString NLS_NUMERICO = QStringLiteral("'NLS_NUMERIC_CHARACTERS='',.'''");

enum class Categoria { Numero, DataHora, Texto, Outra };

Categoria categoria(const QMetaType &tipo)
{
    switch (tipo.id()) {
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return Categoria::Numero;
    case QMetaType::QDate:
    case QMetaType::QDateTime:
        return Categoria::DataHora;
    case QMetaType::QString:
        return Categoria::Texto;
    default:
        return Categoria::Outra;
    }
}

bool numeroUm(const QVariant &v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    return !v.isNull() && ok && d == 1;
}

QString textoNumero(double valor)
{
    if (std::isfinite(valor) && valor == std::trunc(valor) && std::fabs(valor) < 1e15)
        return QString::number(static_cast<qint64>(valor));
    return QString::number(valor, 'g', 15);
}

// The column the field names: the exact name first, else ignoring case (the data query's
// unquoted names come back in lower case where the ERP's server gives them in upper case).
int indiceColuna(const QSqlRecord &colunas, const QString &nome)
{
    for (int i = 0; i < colunas.count(); ++i)
        if (colunas.fieldName(i) == nome)
            return i;
    for (int i = 0; i < colunas.count(); ++i)
        if (colunas.fieldName(i).compare(nome, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// The width a field is filled to, as the integer the server's padding takes (the fraction is
// dropped). No width counts as 0; a width the padding cannot take is the layout's error, told
// with the field's name, rather than a number cast out of its range.
QString larguraCampo(const CampoLayoutExp &c)
{
    bool ok = false;
    const double largura = c.tamanho.toDouble(&ok);
    if (!ok || c.tamanho.isNull())
        return QStringLiteral("0");
    constexpr double limite = std::numeric_limits<qint32>::max();
    if (!std::isfinite(largura) || std::fabs(largura) > limite)
        throw Erro(QStringLiteral("Tamanho %1 do campo \"%2\" fora do limite (até %3).")
                       .arg(TextoNumeroGeral(largura), c.nome, QString::number(qint32(limite))));
    return QString::number(static_cast<qint32>(largura));
}

// A fixed-width field is always filled to its width, also when its value is empty.
QString preenchido(const QString &expressao, const QString &tamanho)
{
    return QStringLiteral("RPAD(COALESCE(") + expressao + QStringLiteral(", ''), ") + tamanho +
           QLatin1Char(')');
}

} // namespace

CampoLayoutExp CampoLayoutExp::DoRegistro(const QSqlRecord &linha)
{
    CampoLayoutExp c;
    c.ordemRegistro = linha.value(QStringLiteral("ordem_registro")).toDouble();
    c.fixo = numeroUm(linha.value(QStringLiteral("fixo")));
    c.nome = linha.value(QStringLiteral("nome")).toString();
    c.tipo = linha.value(QStringLiteral("tipo")).toString().trimmed();
    c.conteudo = linha.value(QStringLiteral("conteudo")).toString();
    c.formato = linha.value(QStringLiteral("formato")).toString();
    c.tamanho = linha.value(QStringLiteral("tamanho"));
    c.eliminaEspacoVazio = numeroUm(linha.value(QStringLiteral("elimina_espaco_vazio")));
    return c;
}

QString LiteralSql(const QString &texto)
{
    QString s = texto;
    s.remove(QChar(0));
    s.replace(QLatin1Char('\''), QStringLiteral("''"));
    // An escape-string literal reads backslashes the same way under any server setting.
    if (s.contains(QLatin1Char('\\'))) {
        s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        return QStringLiteral("E'") + s + QLatin1Char('\'');
    }
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

QString IdentificadorSql(const QString &nome)
{
    QString s = nome;
    s.remove(QChar(0));
    s.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

bool ListaSelecaoLayout::adicionar(const CampoLayoutExp &c, const QSqlRecord &colunas)
{
    const bool unicode = c.tipo == QLatin1String("U");
    const bool e = c.eliminaEspacoVazio;
    const QString F = LiteralSql(c.formato);
    // The width is read only where a field is filled to it.
    auto T = [&c] { return larguraCampo(c); };

    QString expressao;
    bool constanteNua = false;
    if (c.tipo == QLatin1String("V") || unicode) {
        const int i = indiceColuna(colunas, c.conteudo.trimmed());
        if (i < 0)
            throw Erro(
                QStringLiteral("Campo \"%1\" não encontrado no SQL do layout.").arg(c.conteudo));
        const QString C = IdentificadorSql(colunas.fieldName(i));
        switch (categoria(colunas.field(i).metaType())) {
        case Categoria::Numero: {
            const QString n = QStringLiteral("kalda.to_char_nls(") + C +
                              QStringLiteral("::numeric, ") + F + QStringLiteral(", ") +
                              NLS_NUMERICO + QLatin1Char(')');
            if (c.fixo)
                expressao = e ? QStringLiteral("TRIM(") + n + QLatin1Char(')')
                              : preenchido(QStringLiteral("TRIM(") + n + QLatin1Char(')'), T());
            else
                expressao = e ? QStringLiteral("TRIM( ") + n + QLatin1Char(')') : n;
            break;
        }
        case Categoria::DataHora: {
            const QString d =
                QStringLiteral("TO_CHAR(") + C + QStringLiteral(" , ") + F + QLatin1Char(')');
            if (c.fixo)
                expressao = e ? QStringLiteral("TRIM(") + d + QLatin1Char(')') : preenchido(d, T());
            else
                expressao = e ? QStringLiteral("TRIM( ") + d + QLatin1Char(')') : d;
            break;
        }
        case Categoria::Texto: {
            const QString t = C + QStringLiteral("::text");
            if (c.fixo)
                expressao = e ? QStringLiteral("TRIM(") + t + QLatin1Char(')') : preenchido(t, T());
            else
                expressao = e ? QStringLiteral("TRIM(") + t + QLatin1Char(')') : C;
            break;
        }
        case Categoria::Outra:
            return unicode; // a column this layout cannot write: the field is left out
        }
    } else {
        const QString Q = LiteralSql(c.conteudo);
        if (c.fixo)
            expressao =
                e ? QStringLiteral("TRIM(") + Q + QLatin1Char(')')
                  : QStringLiteral("RPAD(") + Q + QStringLiteral(", ") + T() + QLatin1Char(')');
        else if (e)
            expressao = QStringLiteral("TRIM(") + Q + QLatin1Char(')');
        else {
            expressao = Q;
            constanteNua = true;
        }
    }

    // Fields of one register share their alias; the repeats are numbered (X3, X3_1, X3_2) so
    // the result's columns are distinct and the writer finds the register up to the underscore.
    const QString base = QStringLiteral("X") + textoNumero(c.ordemRegistro) +
                         (unicode ? QStringLiteral("UNICODE") : QString());
    const int repeticao = m_apelidos.value(base, 0);
    m_apelidos.insert(base, repeticao + 1);
    const QString apelido =
        repeticao == 0 ? base : base + QLatin1Char('_') + QString::number(repeticao);
    const QString item = (constanteNua ? QString() : QStringLiteral(" ")) + expressao +
                         QLatin1Char(' ') + IdentificadorSql(apelido);
    m_texto += m_texto.isEmpty() ? QStringLiteral("SELECT ") + item : QStringLiteral(", \n") + item;
    return unicode;
}

QString ListaSelecaoLayout::comando(const QString &consultaDados) const
{
    // The server wants a name for the derived table; the line break keeps a comment at the
    // end of the data query from swallowing the parenthesis.
    const QString origem = QStringLiteral("(") + consultaDados + QStringLiteral("\n) dados");
    if (m_texto.isEmpty())
        return QStringLiteral("SELECT NULL LINHA FROM ") + origem;
    return m_texto + QStringLiteral("\n   FROM ") + origem;
}

QString SemBrancosNasPontas(const QString &texto)
{
    qsizetype inicio = 0;
    qsizetype fim = texto.size();
    while (inicio < fim && texto.at(inicio).unicode() <= 0x20)
        ++inicio;
    while (fim > inicio && texto.at(fim - 1).unicode() <= 0x20)
        --fim;
    return texto.mid(inicio, fim - inicio);
}

QStringList LinhasDoRegistro(const QSqlRecord &linha)
{
    QStringList linhas;
    if (linha.isEmpty())
        return linhas;
    QString grupoAtual = linha.fieldName(0);
    QString buffer;
    for (int i = 0; i < linha.count(); ++i) {
        const QString grupo = linha.fieldName(i).section(QLatin1Char('_'), 0, 0);
        const QString valor = TextoCampo(linha.value(i));
        if (grupo == grupoAtual) {
            buffer += valor;
        } else {
            linhas << SemBrancosNasPontas(buffer);
            buffer = valor;
        }
        grupoAtual = grupo;
    }
    linhas << SemBrancosNasPontas(buffer);
    return linhas;
}

QString TextoUnicodeDoRegistro(const QSqlRecord &linha)
{
    QString texto;
    for (int i = 0; i < linha.count(); ++i) {
        const QString valor = TextoCampo(linha.value(i));
        texto += linha.fieldName(i).contains(QLatin1String("UNICODE"))
                     ? HexParaTexto(valor.toLatin1())
                     : valor;
    }
    return texto;
}

QString PastaEtiquetasExportacao()
{
    const QString pasta =
        QDir(QDir::tempPath()).filePath(QStringLiteral("KALDA")) + QLatin1Char('/');
    if (!QDir().mkpath(pasta))
        throw Erro(
            QStringLiteral("Não foi possível criar a pasta de etiquetas \"%1\".").arg(pasta));
    return pasta;
}

QString ReservarArquivoEtiqueta(const QString &pasta, const QString &numeroCaixa)
{
    // The box number names a file: separators would put it outside the folder.
    QString numero = numeroCaixa;
    numero.remove(QChar(0));
    numero.replace(QLatin1Char('/'), QLatin1Char('_'));
    numero.replace(QLatin1Char('\\'), QLatin1Char('_'));
    const QString base = pasta + QStringLiteral("etiqueta_") + numero;
    auto comHorario = [&base] {
        return base + RelogioAtual().agora().toString(QStringLiteral("ddMMyy_HH_mm_ss"));
    };

    QString candidato = base;
    for (int tentativa = 0; tentativa < 12; ++tentativa) {
        if (tentativa > 0) {
            const QString anterior = candidato;
            candidato = comHorario();
            if (candidato == anterior) {
                // Taken in this same second: the next name comes with the next second.
                RelogioAtual().dormir(1000 - RelogioAtual().agora().time().msec());
                candidato = comHorario();
            }
        }
        QFile f(candidato);
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return candidato;
        if (!QFileInfo::exists(candidato))
            throw Erro(QStringLiteral("Não foi possível criar o arquivo de etiqueta \"%1\": %2")
                           .arg(candidato, f.errorString()));
    }
    throw Erro(
        QStringLiteral(
            "Não foi possível criar o arquivo de etiqueta: \"%1\" e os nomes seguintes já existem.")
            .arg(base));
}

// ---------------------------------------------------------------------------------------------
// The run of the generator.


void TGeraEtiquetaTesteira::MontarCampoLayout(const CampoLayoutExp &campo,
                                              const QSqlRecord &colunas, ListaSelecaoLayout &lista)
{
    if (campo.tipo == QLatin1String("U"))
        Impressaodll = true;
    lista.adicionar(campo, colunas);
}

bool TGeraEtiquetaTesteira::ImprimirEtiquetaExportacao(const QSqlRecord &cabecalho)
{
    const TEtiqueta &e = etiqueta;
    const double id = cabecalho.value(QStringLiteral("ID_LAYOUT_EXP")).toDouble();
    const QString textoId = TextoNumeroGeral(id);
    const QString sqlLayout = cabecalho.value(QStringLiteral("SQL")).toString();

    // This run's label file, removed however the run ends.
    QString arquivo;
    struct Limpeza
    {
        TGeraEtiquetaTesteira *g;
        QString &arquivo;
        ~Limpeza()
        {
            if (!arquivo.isEmpty())
                QFile::remove(arquivo);
            g->Impressaodll = false;
        }
    } limpeza{this, arquivo};

    bool arquivoEscrito = false;
    bool enviadoUnicode = false;
    QString erro;
    bool falhou = false;
    try {
        // The label file's name, claimed at once.
        arquivo = ReservarArquivoEtiqueta(PastaEtiquetasExportacao(), e.numeroCaixa);

        // An inactive layout prints nothing.
        const QVariant ativo = cabecalho.value(QStringLiteral("ATIVO"));
        if (!ativo.isNull() && ativo.toDouble() == 0) {
            Mensagem(QStringLiteral("O Layout Informado(") + textoId +
                         QStringLiteral(") encontra-se inativo! Por favor, verifique!"),
                     20);
            throw EAbort();
        }

        // The parameters the query declares, typed, with the box's values.
        const bool fixa = !e.sqlFixaImpressao.trimmed().isEmpty();
        const QString sqlParametros = fixa ? e.sqlFixaImpressao : sqlLayout;
        const QString sqlDados = fixa ? e.sqlFixaImpressao.trimmed() : sqlLayout;
        const QList<TParametrosEtiqueta> parametros =
            ParametrosEtiquetaExportacao(e, sqlParametros, textoId);
        auto vincular = [&parametros](Consulta &q) {
            for (const TParametrosEtiqueta &p : parametros)
                q.bind(p.nome, p.valor);
        };

        // The data query's columns and their types, without reading its rows.
        QSqlRecord colunas;
        {
            Consulta q(QStringLiteral("Q_ParametrosLayout"),
                       QStringLiteral("SELECT * FROM (") + sqlParametros +
                           QStringLiteral("\n) dados LIMIT 0"),
                       dataBaseNameThread);
            vincular(q);
            q.exec();
            colunas = q.record();
        }

        // The select list, field by field.
        QList<CampoLayoutExp> campos;
        {
            Consulta q(CONSULTA(Q_CamposLayout), dataBaseNameThread, Consulta::Preparada);
            q.bind(QStringLiteral("id_layout_exp"), id).exec();
            while (q.next())
                campos << CampoLayoutExp::DoRegistro(q.record());
        }
        ListaSelecaoLayout lista;
        for (const CampoLayoutExp &campo : std::as_const(campos))
            MontarCampoLayout(campo, colunas, lista);

        // The label's rows (read before anything else runs on the connection).
        QList<QSqlRecord> linhas;
        {
            Consulta q(QStringLiteral("Q_DadosLayout"), lista.comando(sqlDados),
                       dataBaseNameThread);
            vincular(q);
            q.exec();
            while (q.next())
                linhas << q.record();
        }

        if (linhas.isEmpty()) {
            // No data: the box is weighed again.
            QString msg =
                QStringLiteral("Etiqueta não impressa, faça a pesagem novamente.Layout (") +
                textoId + QStringLiteral(") ! Parametros: ");
            for (const TParametrosEtiqueta &p : parametros)
                msg += p.nome + QStringLiteral(" = ") + TextoCampo(p.valor) + QLatin1Char('\r');
            msg += QStringLiteral("Total parametros: ") + QString::number(parametros.size());
            EstornarLoteEntrada(QStringLiteral("02-") + msg);
            Mensagem(msg, 20);
        } else if (Impressaodll) {
            // Unicode mode: one text straight to the port.
            QString texto;
            for (const QSqlRecord &linha : std::as_const(linhas))
                texto += TextoUnicodeDoRegistro(linha);
            try {
                EnviarTextoPorta(texto, e.portaImpressora);
                enviadoUnicode = true;
            } catch (const std::exception &ex) {
                // The box stays; the operator must know its label did not come out.
                Mensagem(TextoExcecao(ex), 20);
            }
        } else {
            // One line per register of each row.
            QFile f(arquivo);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw Erro(QStringLiteral("Não foi possível abrir o arquivo de etiqueta \"%1\": %2")
                               .arg(arquivo, f.errorString()));
            for (const QSqlRecord &linha : std::as_const(linhas)) {
                QByteArray bytes;
                for (const QString &texto : LinhasDoRegistro(linha))
                    bytes += CodificarAnsi(texto) + QByteArrayLiteral("\r\n");
                if (f.write(bytes) != bytes.size())
                    throw Erro(
                        QStringLiteral("Não foi possível gravar o arquivo de etiqueta \"%1\": %2")
                            .arg(arquivo, f.errorString()));
            }
            const bool fechou = f.flush();
            f.close();
            arquivoEscrito = fechou && f.error() == QFileDevice::NoError;
        }
    } catch (const EAbort &) {
        falhou = true;
        erro = QStringLiteral("Operação abortada.");
    } catch (const std::exception &ex) {
        falhou = true;
        erro = TextoExcecao(ex);
    }

    if (falhou) {
        // Any error of the run: the operator is told and the box undone.
        const QString msg =
            QStringLiteral("Erro ao Imprimir Etiqueta. Verifique Lay-Out de Impressão !\r") +
            textoId + QStringLiteral(" - ") +
            cabecalho.value(QStringLiteral("DESCRICAO")).toString() + QStringLiteral("!") +
            QStringLiteral("\r\r") + erro;
        Mensagem(msg, 9);
        EstornarLoteEntrada(QStringLiteral("03-") + msg);
    }

    // Finishing, after success and failure alike; its own errors end the job.
    if (id != 0)
        SetarDataUtilizacaoLayout(dataBaseNameThread, id);
    if (e.setaImpressaoClassificacaoFinalRastreabilidade && !e.cracha.trimmed().isEmpty())
        AtualizarRegistroAbate(e);
    bool resultado = false;
    if (Impressaodll) {
        resultado = enviadoUnicode;
    } else {
        if (arquivoEscrito) {
            if (e.usaSpoolImpressora)
                resultado = EnviarArquivoSpool(arquivo, QString()) == 0;
            else
                resultado = !EnviarArquivoPorta(arquivo, e.portaImpressora);
        }
        if (!resultado)
            EstornarLoteEntrada(QStringLiteral("04-Falha na impressão"));
    }
    etiquetaImpressa = resultado;
    return resultado;
}
