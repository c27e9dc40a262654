#include "GradeProducao.h"

#include <QDateTime>
#include <QLocale>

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
    if (codigo == 5)
        return COR_ERROR_0005;
    if (codigo >= 1 && codigo <= 9999)
        return COR_ERROR_9999;
    return {};
}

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

ModeloProducaoAutomatica::ModeloProducaoAutomatica(QObject *parent) : QAbstractTableModel(parent) {}

void ModeloProducaoAutomatica::definirRegistros(const QList<QSqlRecord> &registros)
{
    beginResetModel();
    m_registros = registros;
    m_cores.clear();
    m_cores.reserve(m_registros.size());
    for (const QSqlRecord &r : m_registros)
        m_cores << CorLinhaMensagem(r.value(QStringLiteral("mensagem")));
    endResetModel();
}

int ModeloProducaoAutomatica::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_registros.size());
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
    if (!index.isValid() || index.row() >= m_registros.size() || index.column() >= Colunas().size())
        return {};
    const Coluna &c = Colunas().at(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return TextoCelula(c, m_registros.at(index.row()).value(QLatin1String(c.campo)));
    case Qt::BackgroundRole: {
        const QColor cor = m_cores.at(index.row());
        return cor.isValid() ? QVariant(cor) : QVariant();
    }
    case Qt::ForegroundRole:
        return QColor(Qt::black);
    case Qt::TextAlignmentRole: {
        // numbers line up on the right, as their headers do
        const QVariant v = m_registros.at(index.row()).value(QLatin1String(c.campo));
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
