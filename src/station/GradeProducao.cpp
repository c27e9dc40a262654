/*
 * Holds the production rows behind a read-only table, turns database records into compact rows and
 * formats them for display. Rows are stored oldest first and shown newest first, with armazenada
 * translating a shown row into its stored place. A full load goes through iniciarCarga,
 * acrescentar and concluirCarga in that order, while mesclarRegistros updates only the newest part
 * and signals just the rows that differ. Nulls are kept as NaN or null strings and become typed
 * nulls again on the way out. Error codes found in the message decide a row's background colour.
 */
#include "GradeProducao.h"

#include <QDateTime>
#include <QLocale>
#include <QSqlField>
#include <algorithm>
#include <cmath>
#include <limits>

// Returns 0 for no code. "ERROR" may stand anywhere in the text, but the digits are read from
// fixed places, the seventh to the tenth character after trimming: "ERROR-0005" gives 5. If those
// four characters are not a number, the result is 0.
int CodigoErroMensagem(const QVariant &mensagem)
{
    if (mensagem.isNull())
        return 0;
    const QString texto = mensagem.toString().trimmed();
    if (!texto.contains(QLatin1String("ERROR")))
        return 0;
    bool ok = false;
    const int codigo = texto.mid(6, 4).toInt(&ok);
    return ok ? codigo : 0;
}

QColor CorLinhaMensagem(const QVariant &mensagem)
{
    const int codigo = CodigoErroMensagem(mensagem);
    // Must come before the range test, which also includes 5. Other values get an invalid colour,
    // which linhaDe reads as no colour.
    if (codigo == 5)
        return COR_ERROR_0005;
    if (codigo >= 1 && codigo <= 9999)
        return COR_ERROR_9999;
    return {};
}

// The position in this list is the column number that valor() switches on, and registro() pairs
// each field name with the value at the same position. Moving or adding a column means changing
// valor() as well.
const QList<ModeloProducaoAutomatica::Coluna> &ModeloProducaoAutomatica::Colunas()
{
    static const QList<Coluna> colunas = {
        {"Registro", "data_criacao", 142, false, false},
        {"Serial", "id_pre_etiqueta", 61, false, false},
        {"Produto", "codigo_produto", 70, false, false},
        {"Descrição", "descproduto", 203, false, false},
        {"Peso Bruto", "peso", 96, true, true},
        {"Tara", "tara", 65, true, false},
        {"Peso Liquido", "peso_liquido", 105, true, false},
        {"Qtd", "qtd_pecas", 54, false, true},
        {"OP", "op", 83, false, true},
        {"Número", "numero_caixa", 89, false, false},
        {"Mensagem", "mensagem", 0, false, false},
    };
    return colunas;
}

bool ModeloProducaoAutomatica::Linha::operator==(const Linha &o) const
{
    // NaN stands for null here and never equals itself. A plain == would make each row with an
    // empty number look changed at every merge. The colour is not compared because it follows from
    // the message.
    auto igual = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    return id == o.id && registro == o.registro && temRegistro == o.temRegistro &&
           serial == o.serial && produto == o.produto && descricao == o.descricao &&
           igual(peso, o.peso) && igual(tara, o.tara) && igual(liquido, o.liquido) &&
           igual(qtd, o.qtd) && igual(op, o.op) && numero == o.numero && mensagem == o.mensagem &&
           mensagemNula == o.mensagemNula;
}

namespace {

double numeroOuNulo(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        return std::numeric_limits<double>::quiet_NaN();
    return v.toDouble();
}

QVariant variante(double d)
{
    // The null keeps the Double type, which data() needs to align an empty cell and registro() to
    // type its field.
    return std::isnan(d) ? QVariant(QMetaType(QMetaType::Double)) : QVariant(d);
}

QVariant texto(const QString &s)
{
    return s.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(s);
}

} // namespace

ModeloProducaoAutomatica::ModeloProducaoAutomatica(QObject *parent) : QAbstractTableModel(parent) {}

ModeloProducaoAutomatica::~ModeloProducaoAutomatica() = default;

// Returns an equal string already held, if there is one, so that rows repeating a product or
// message share one buffer through QString's implicit sharing. Clearing the table costs only later
// sharing; the rows keep their own references.
QString ModeloProducaoAutomatica::compartilhado(const QString &texto)
{
    // Null and empty strings compare equal in Qt, so a lookup could swap one for the other; null
    // is passed through untouched.
    if (texto.isNull())
        return texto;
    auto it = m_textos.constFind(texto);
    if (it != m_textos.cend())
        return it.value();
    // Texts that never repeat (a raw error with a box's data in it) must not pile up here.
    if (m_textos.size() > 4096)
        m_textos.clear();
    m_textos.insert(texto, texto);
    return texto;
}

ModeloProducaoAutomatica::Linha ModeloProducaoAutomatica::linhaDe(const QSqlRecord &r)
{
    Linha l;
    l.id = r.value(QStringLiteral("id_producao_automatica")).toDouble();
    const QVariant criacao = r.value(QStringLiteral("data_criacao"));
    // A separate flag is needed because each millisecond value, 0 included, is a valid instant.
    l.temRegistro = !criacao.isNull() && criacao.isValid();
    if (l.temRegistro)
        l.registro = criacao.toDateTime().toMSecsSinceEpoch();
    auto textoDe = [&r](const char *campo) {
        const QVariant v = r.value(QLatin1String(campo));
        return v.isNull() ? QString() : v.toString();
    };
    l.serial = textoDe("id_pre_etiqueta");
    l.produto = compartilhado(textoDe("codigo_produto"));
    l.descricao = compartilhado(textoDe("descproduto"));
    l.peso = numeroOuNulo(r.value(QStringLiteral("peso")));
    l.tara = numeroOuNulo(r.value(QStringLiteral("tara")));
    l.liquido = numeroOuNulo(r.value(QStringLiteral("peso_liquido")));
    l.qtd = numeroOuNulo(r.value(QStringLiteral("qtd_pecas")));
    l.op = numeroOuNulo(r.value(QStringLiteral("op")));
    l.numero = textoDe("numero_caixa");
    const QVariant mensagem = r.value(QStringLiteral("mensagem"));
    l.mensagemNula = mensagem.isNull();
    l.mensagem = compartilhado(textoDe("mensagem"));
    const QColor cor = CorLinhaMensagem(mensagem);
    // One small number per row replaces a colour: 0 none, 2 for error 5, 1 for the other codes.
    // data() maps it back and must use the same numbers.
    l.cor = !cor.isValid() ? 0 : cor == COR_ERROR_0005 ? 2 : 1;
    // Strings read from the driver carry spare capacity; a row kept for the day should not.
    l.serial.squeeze();
    l.numero.squeeze();
    return l;
}

QVariant ModeloProducaoAutomatica::valor(const Linha &l, int coluna) const
{
    switch (coluna) {
    case 0:
        return l.temRegistro ? QVariant(QDateTime::fromMSecsSinceEpoch(l.registro))
                             : QVariant(QMetaType(QMetaType::QDateTime));
    case 1:
        return texto(l.serial);
    case 2:
        return texto(l.produto);
    case 3:
        return texto(l.descricao);
    case 4:
        return variante(l.peso);
    case 5:
        return variante(l.tara);
    case 6:
        return variante(l.liquido);
    case 7:
        return variante(l.qtd);
    case 8:
        return variante(l.op);
    case 9:
        return texto(l.numero);
    case ColMensagem:
        return l.mensagemNula ? QVariant(QMetaType(QMetaType::QString)) : QVariant(l.mensagem);
    default:
        return {};
    }
}

// Replaces all rows. The records must come newest first, as concluirCarga reverses them without
// sorting.
void ModeloProducaoAutomatica::definirRegistros(const QList<QSqlRecord> &registros)
{
    iniciarCarga();
    for (const QSqlRecord &r : registros)
        acrescentar(r);
    concluirCarga();
}

// Rows gather in m_carga, so the view goes on showing the old ones until concluirCarga swaps them
// in.
void ModeloProducaoAutomatica::iniciarCarga()
{
    m_carga.clear();
    m_textos.clear();
}

void ModeloProducaoAutomatica::acrescentar(const QSqlRecord &registro)
{
    m_carga.append(linhaDe(registro));
}

void ModeloProducaoAutomatica::concluirCarga()
{
    beginResetModel();
    // Turns newest first into the stored order, oldest first. A new box, shown at the top, is then
    // an append at the end of the list instead of a shift of all rows.
    std::reverse(m_carga.begin(), m_carga.end());
    m_linhas = std::move(m_carga);
    m_carga = QList<Linha>();
    m_linhas.squeeze();
    endResetModel();
}

// Brings the rows with id from `desde` upwards in line with `registros`, which must hold all of
// that range and nothing below it: a shown row in the range but not in the list is removed.
// Returns the shown positions inserted or changed, not the removals. With 9, 8, 7 shown, `desde` 7
// and 10, 9, 7 read, 10 goes in at row 0, 8 is removed, and 0 is returned if 9 and 7 are
// unchanged.
QList<int> ModeloProducaoAutomatica::mesclarRegistros(const QList<QSqlRecord> &registros,
                                                      double desde)
{
    // Both lists newest first: walk them together from the newest row down to `desde`.
    QList<Linha> lidas;
    lidas.reserve(registros.size());
    for (const QSqlRecord &r : registros)
        lidas.append(linhaDe(r));
    std::sort(lidas.begin(), lidas.end(),
              [](const Linha &a, const Linha &b) { return a.id > b.id; });

    QList<int> tocadas;
    int linha = 0;
    qsizetype j = 0;
    // False past the last row and for rows older than `desde`, which ends the walk there and
    // leaves the older rows alone.
    auto naJanela = [&](int r) { return r < rowCount() && m_linhas.at(armazenada(r)).id >= desde; };
    while (j < lidas.size() || naJanela(linha)) {
        const bool temLida = j < lidas.size();
        if (naJanela(linha) && (!temLida || m_linhas.at(armazenada(linha)).id > lidas.at(j).id)) {
            // gone from the day (deleted, or moved to another day or line)
            beginRemoveRows({}, linha, linha);
            m_linhas.removeAt(armazenada(linha));
            endRemoveRows();
            // `linha` stays put, since the next older row has just moved up into this position.
            continue;
        }
        if (!naJanela(linha) || lidas.at(j).id > m_linhas.at(armazenada(linha)).id) {
            // a new row: after the one above it, i.e. at this place of the newest-first order
            const qsizetype posicao = m_linhas.size() - linha;
            beginInsertRows({}, linha, linha);
            m_linhas.insert(posicao, lidas.at(j));
            endInsertRows();
            // Positions already noted stay right, because later insertions and removals happen
            // further down.
            tocadas << linha;
            ++linha;
            ++j;
            continue;
        }
        Linha &atual = m_linhas[armazenada(linha)];
        if (!(atual == lidas.at(j))) {
            atual = lidas.at(j);
            emit dataChanged(index(linha, 0), index(linha, columnCount() - 1));
            tocadas << linha;
        }
        ++linha;
        ++j;
    }
    return tocadas;
}

// The id found `deslocamento` rows below the newest, or the oldest id when there are fewer rows:
// with three rows, 10 gives the third. An empty model gives -1.
double ModeloProducaoAutomatica::idRecente(int deslocamento) const
{
    if (m_linhas.isEmpty())
        return -1;
    const int r = std::min(deslocamento, rowCount() - 1);
    return m_linhas.at(armazenada(r)).id;
}

// Rebuilds a record from the compact row: the id first, then the grid's columns under their
// database names. `linha` must be an existing row.
QSqlRecord ModeloProducaoAutomatica::registro(int linha) const
{
    QSqlRecord r;
    const Linha &l = m_linhas.at(armazenada(linha));
    QSqlField id(QStringLiteral("id_producao_automatica"), QMetaType(QMetaType::Double));
    id.setValue(l.id);
    r.append(id);
    for (int c = 0; c < Colunas().size(); ++c) {
        const QVariant v = valor(l, c);
        QSqlField f(QLatin1String(Colunas().at(c).campo), v.metaType());
        f.setValue(v);
        r.append(f);
    }
    return r;
}

QList<QSqlRecord> ModeloProducaoAutomatica::registros() const
{
    QList<QSqlRecord> lista;
    for (int i = 0; i < rowCount(); ++i)
        lista << registro(i);
    return lista;
}

int ModeloProducaoAutomatica::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_linhas.size());
}

int ModeloProducaoAutomatica::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(Colunas().size());
}

QString ModeloProducaoAutomatica::TextoCelula(const Coluna &coluna, const QVariant &valor)
{
    if (valor.isNull() || !valor.isValid())
        return {};
    const QLocale local;
    // Weights come before the type switch, so that a whole one still shows its three decimals; as
    // a plain double it would lose them.
    if (coluna.peso)
        return local.toString(valor.toDouble(), 'f', 3);
    switch (valor.typeId()) {
    case QMetaType::QDateTime:
        return local.toString(valor.toDateTime(), QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    case QMetaType::QDate:
        return local.toString(valor.toDate(), QStringLiteral("dd/MM/yyyy"));
    case QMetaType::Double: {
        // identifiers and counts travel as doubles: show them whole, without separators
        const double d = valor.toDouble();
        // A serial-like value such as 12345.0 is shown as "12345".
        if (d == qint64(d))
            return QString::number(qint64(d));
        return local.toString(d, 'f', -1);
    }
    default:
        return valor.toString();
    }
}

QVariant ModeloProducaoAutomatica::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_linhas.size() || index.column() >= Colunas().size())
        return {};
    const Coluna &c = Colunas().at(index.column());
    const Linha &l = m_linhas.at(armazenada(index.row()));
    switch (role) {
    case Qt::DisplayRole:
        return TextoCelula(c, valor(l, index.column()));
    case Qt::BackgroundRole:
        if (l.cor == 0)
            return {};
        return l.cor == 2 ? COR_ERROR_0005 : COR_ERROR_9999;
    case Qt::ForegroundRole:
        // Fixed to black so that the text does not follow the palette while the error backgrounds
        // stay the same.
        return QColor(Qt::black);
    case Qt::TextAlignmentRole: {
        // numbers line up on the right, as their headers do
        const QVariant v = valor(l, index.column());
        // Empty numbers are typed nulls, so their cells are aligned like filled ones.
        if (c.peso || v.typeId() == QMetaType::Double)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    default:
        return {};
    }
}

QVariant ModeloProducaoAutomatica::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= Colunas().size())
        return {};
    const Coluna &c = Colunas().at(section);
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(c.titulo);
    if (role == Qt::TextAlignmentRole)
        return int((c.cabecalhoDireita ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags ModeloProducaoAutomatica::flags(const QModelIndex &index) const
{
    // read-only, nothing to select
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}
