// The workstation's peripheral parameters read from the real ERP tables, and the port that
// detection stores.
#include "BancoTeste.h"
#include "Rotinas.h"

#include <QTest>

namespace {

// Loads a workstation's peripheral parameters from database rows with
// CarregarParametrizacaoPeriferico and compares the resulting record field by field. Tests that
// need their own data create a BancoTeste, attach it with anexar() and insert rows before loading.
// inserirCabecalho writes the header row, and item and scale model rows are added where a test
// needs them. The third argument of the load chooses the item: 0 takes the header's default item,
// another number takes the item with that id. One test works the other way, storing a port with
// GravarPortaSerialBalanca and reading it back.
const QString ESTACAO = QStringLiteral("ESTACAO_T");

// Only the id, the workstation and the company vary; the other columns get fixed literals picked
// so that a conversion shows. Examples are the lower-case 'com4', the two-letter 'SS', 2.6 for a
// field read as a whole number and 70000 for a 16-bit one. cabecalhoSemItens_valoresDoCabecalho
// expects the converted form of these literals, so a change here has to be matched there.
void inserirCabecalho(BancoTeste &db, int id, const QString &estacao, int empresa)
{
    // E'\\r' reaches PostgreSQL as E'\r', its escape string form, so the column holds a real
    // carriage return and not a backslash followed by an r. The flow control column of the second
    // reader is not in the list, which is what leaves it null for the header test.
    db.exec(
        QStringLiteral(
            "INSERT INTO kalda_pcp.parametro_balanca (id_parametro_balanca, estacao, "
            "codigo_empresa, balanca,"
            "  armazena_buffer, porta, sleep, caracter_estab, caracter_zerada, mascara_string_peso,"
            "  utiliza_estabilizacao_balanca, tamanho_string, numero_decimais, inicio_string, "
            "fim_string,"
            "  posicoes_peso, posicoes_estab, quantidade_verificacao_peso, "
            "variacao_verificacao_peso,"
            "  bits_segundos, bits_dados, bits_parada, paridade, controle_fluxo, intervalo_peso,"
            "  utiliza_estabilizacao_balancao, porta_leitor, tipo_leitor, string_inicio_leitor,"
            "  string_fim_leitor, bits_segundos_leitor, bits_dados_leitor, bits_parada_leitor,"
            "  paridade_leitor, controle_fluxo_leitor, enviar_feedback_leitor_serial, "
            "ativa_leitor_2,"
            "  porta_leitor_2, paridade_leitor_2, porta_leitor_ph, utiliza_leitor_ph,"
            "  usa_spool_impressao_etiqueta, terminal_sem_porta_serial, equip_clas_porta,"
            "  equip_clas_bits_parada, equip_clas_inicio_toucinho, equip_clas_tamanho_pcm,"
            "  trocar_prod_balanca_zerada, porta_impressora_1, porta_impressora_2, terminal_dif)"
            " VALUES (:id, :estacao, :empresa, 'Toledo Cabeçalho',"
            "  2, 'com4', 150, 'SS', 'ZZ', '#####0.000',"
            "  0, 7, 3, 2, 3,"
            "  2, 1, 4, 2.6,"
            "  19200, 7, 1.5, 'ímpar', 'software', 500,"
            "  0, 'com2', 'Serial', 'I', E'\\r', 115200, 8, 2,"
            "  'par', 'hardware', 1, 1,"
            "  'com5', 'xyz', '/dev/ttyACM0', 1,"
            "  1, 0, 'com9',"
            "  1.5, 12, -3,"
            "  1, '127.0.0.1:9100', 'TSPRN', 70000)"),
        {{QStringLiteral("id"), id},
         {QStringLiteral("estacao"), estacao},
         {QStringLiteral("empresa"), empresa}});
}

} // namespace

// The slots reuse header id 7 and item id 11, and one of them selects from the item table without
// a WHERE. They therefore rely on each BancoTeste starting without the rows of an earlier test.
class TstParametrizacao : public QObject
{
    Q_OBJECT

private slots:
    // Both rows are near misses: the first has the right company but another workstation, the
    // second the right workstation but another company. A lookup that ignored either key would
    // find a row and set Parametrizado.
    void semLinha_registroComValoresIniciais()
    {
        BancoTeste db;
        db.anexar();
        inserirCabecalho(db, 1, QStringLiteral("OUTRA"), 1);
        inserirCabecalho(db, 2, ESTACAO, 2);

        const TParametrizacaoPeriferico p = CarregarParametrizacaoPeriferico(1, ESTACAO, 0);
        QVERIFY(!p.Parametrizado);
        // The two stabilisation flags start at 1 while the numbers around them start at 0, so a
        // record that was simply zeroed would fail here.
        QCOMPARE(p.UtilizaEstabilizacaoBalanca, 1);
        QCOMPARE(p.UtilizaEstabilizacaoBalancao, 1);
        QCOMPARE(p.TamanhoBuffer, 0);
        QVERIFY(p.PortaComunicacao.isEmpty() && p.Balanca.isEmpty() &&
                p.TipoRotinaBalanca.isEmpty());
        QCOMPARE(p.Paridade, ppNenhum);
        QCOMPARE(p.ControleFluxo, cfNenhum);
        QCOMPARE(p.BitsParada, 0.0);
        // The type is checked before the value because an invalid QVariant also gives 0 from
        // toInt(); the id has to be a real integer 0 even when no row was read.
        QCOMPARE(p.id_parametro_balanca_item.typeId(), QMetaType::Int);
        QCOMPARE(p.id_parametro_balanca_item.toInt(), 0);
        QCOMPARE(p.id_parametro_balanca.toInt(), 0);
    }

    // A header alone is enough for Parametrizado, with no item row at all. The expected values are
    // the literals of inserirCabecalho after conversion.
    void cabecalhoSemItens_valoresDoCabecalho()
    {
        BancoTeste db;
        db.anexar();
        inserirCabecalho(db, 7, ESTACAO, 1);

        const TParametrizacaoPeriferico p = CarregarParametrizacaoPeriferico(1, ESTACAO, 0);
        QVERIFY(p.Parametrizado);
        // Upper-casing covers accented letters too: the ç of 'Cabeçalho' becomes Ç.
        QCOMPARE(p.Balanca, QStringLiteral("TOLEDO CABEÇALHO"));
        // The routine belongs to a scale model, and without an item there is no model to supply
        // one, so "G" is the fallback.
        QCOMPARE(p.TipoRotinaBalanca, QStringLiteral("G"));
        QVERIFY(!p.ArmazenaBuffer); // 2 is not 1
        QCOMPARE(p.PortaComunicacao, QStringLiteral("COM4"));
        QCOMPARE(p.TempoEspera, 150);
        // The column holds 'SS', but the field keeps a single character; 'ZZ' is cut to "Z" in the
        // same way.
        QCOMPARE(p.CaracterEstab, QStringLiteral("S"));
        QCOMPARE(p.CaracterOsc, QStringLiteral("Z"));
        QCOMPARE(p.MascaraStringPeso, QStringLiteral("#####0.000"));
        QCOMPARE(p.UtilizaEstabilizacaoBalanca, 0);
        QCOMPARE(p.UtilizaEstabilizacaoBalancao, 0);
        QCOMPARE(p.TamanhoBuffer, 0);
        QCOMPARE(p.TamanhoString, 7);
        QCOMPARE(p.NumeroDecimais, 3);
        QCOMPARE(p.CaracterInicio, 2);
        QCOMPARE(p.CaracterFim, 3);
        QCOMPARE(p.PosicoesInicioPeso, 2);
        QCOMPARE(p.PosicoesInicioEstab, 1);
        QCOMPARE(p.QuantidadeVerificacaoPeso, 4);
        // The stored value is 2.6, so getting 3 shows rounding; truncation would give 2.
        QCOMPARE(p.VariacaoVerificacaoPeso, 3.0); // read as a whole number
        QCOMPARE(p.BitsSegundos, 19200);
        QCOMPARE(p.BitsDados, 7);
        QCOMPARE(p.BitsParada, 1.5);
        // The stored text is 'ímpar', so the accented spelling has to be recognised. An
        // unrecognised text would give ppEspaco, as the second reader's parity shows further down.
        QCOMPARE(p.Paridade, ppImpar);
        QCOMPARE(p.ControleFluxo, cfSoftware);
        QCOMPARE(p.IntervaloPeso, 500);
        QCOMPARE(p.PortaComunicacaoLeitor, QStringLiteral("COM2"));
        QCOMPARE(p.TipoLeitor, QStringLiteral("Serial"));
        QCOMPARE(p.StringInicioLeitor, QStringLiteral("I"));
        QCOMPARE(p.StringFimLeitor, QStringLiteral("\r"));
        QCOMPARE(p.BitsSegundosLeitor, 115200);
        QCOMPARE(p.BitsParadaLeitor, 2.0);
        QCOMPARE(p.ParidadeLeitor, ppPar);
        QCOMPARE(p.ControleFluxoLeitor, cfHardware);
        QCOMPARE(p.EnviarFeedBackLeitorSerial, 1);
        QCOMPARE(p.AtivaLeitor2, 1);
        QCOMPARE(p.PortaComunicacaoLeitor2, QStringLiteral("COM5"));
        // The two fallbacks differ. The stored 'xyz' matches no parity name and becomes ppEspaco,
        // not ppNenhum, while the null flow control becomes cfNenhum.
        QCOMPARE(p.ParidadeLeitor2, ppEspaco);      // unknown text
        QCOMPARE(p.ControleFluxoLeitor2, cfNenhum); // null
        QCOMPARE(p.PortaComunicacaoLeitorPH,
                 QStringLiteral("/dev/ttyACM0")); // a path keeps its case
        QCOMPARE(p.TerminalPossuiLeitorPH, 1);
        QVERIFY(p.UsaSpoolImpressaoEtiqueta);
        QCOMPARE(p.TerminalSemPortaSerial, 0);
        QCOMPARE(p.EquipClasPortaComunicacao, QStringLiteral("COM9"));
        // The same 1.5 keeps its fraction in BitsParada, which is compared with 1.5 above; only
        // this column goes through a whole number.
        QCOMPARE(p.EquipClasBitsParada, 2.0); // whole number: 1.5 rounds to even
        QCOMPARE(p.PosicaoInicialToucinho, qint16(12));
        QCOMPARE(p.TamanhoCarneMagra, qint16(-3));
        QCOMPARE(p.trocarProdBalancaZerada, qint16(1));
        QCOMPARE(p.portaImpressora1, QStringLiteral("127.0.0.1:9100"));
        QCOMPARE(p.portaImpressora2, QStringLiteral("TSPRN"));
        // 70000 wraps to 4464. Clamping to the largest 16-bit value would give 32767 and fail.
        QCOMPARE(p.terminalDIF, qint16(70000 - 65536)); // a 16-bit field
        // no item
        QVERIFY(p.balancaComunicacao.isEmpty());
        QVERIFY(p.balancaIP.isEmpty());
        QCOMPARE(p.balancaIpPorta, 0);
        QCOMPARE(p.FormaEnvioPeso, 0);
        QCOMPARE(p.id_parametro_balanca_item.toDouble(), 0.0);
        // The header id is filled in although the item id is 0, which is how a station with a
        // header but no item can be told from one with neither.
        QCOMPARE(p.id_parametro_balanca.toDouble(), 7.0);
    }

    // Expected results for three items of one header, one row per item. Enum values travel as int,
    // so the enums need no registration as Qt metatypes to be used as test columns.
    void itens_padraoOuEscolhidoComRegrasDeOrigem_data()
    {
        QTest::addColumn<int>("item");
        QTest::addColumn<double>("idItem");
        QTest::addColumn<QString>("balanca");
        QTest::addColumn<QString>("rotina");
        QTest::addColumn<QString>("porta");
        QTest::addColumn<int>("tempoEspera");
        QTest::addColumn<int>("paridade");
        QTest::addColumn<QString>("comunicacao");
        QTest::addColumn<int>("ipPorta");
        QTest::addColumn<int>("tamanhoBuffer");
        QTest::addColumn<int>("formaEnvio");
        QTest::addColumn<int>("posicaoSeq");
        QTest::addColumn<qint16>("protocolo");

        // item 11: default, serial, model 1 (rotina null), own port (a device name keeps its
        // case) and parity, no sleep
        QTest::newRow("item padrao")
            << 0 << 11.0 << "MODELO UM"
            << "G"
            << "ttyUSB0" << 150 << int(ppMarca) << "S" << 0 << 20 << 1 << 5 << qint16(0);
        // item 12: chosen, TCP, no model: name from the header, sequence columns from nothing
        QTest::newRow("item escolhido")
            << 12 << 12.0 << QStringLiteral("TOLEDO CABEÇALHO") << "G"
            << "COM4" << 80 << int(ppImpar) << "I" << 40001 << 0 << 0 << 0 << qint16(2);
        // item 13: chosen, model 2 with its own routine and sequence columns
        QTest::newRow("item com modelo proprio")
            << 13 << 13.0 << "MODELO DOIS"
            << "P"
            << "COM4" << 150 << int(ppImpar) << "S" << 0 << 0 << 1 << 3 << qint16(1);
    }
    // The same rows are inserted for each data row, and only the requested item number changes. A
    // difference between results therefore comes from the choice of item and not from the data.
    void itens_padraoOuEscolhidoComRegrasDeOrigem()
    {
        QFETCH(int, item);
        QFETCH(double, idItem);
        QFETCH(QString, balanca);
        QFETCH(QString, rotina);
        QFETCH(QString, porta);
        QFETCH(int, tempoEspera);
        QFETCH(int, paridade);
        QFETCH(QString, comunicacao);
        QFETCH(int, ipPorta);
        QFETCH(int, tamanhoBuffer);
        QFETCH(int, formaEnvio);
        QFETCH(int, posicaoSeq);
        QFETCH(qint16, protocolo);

        BancoTeste db;
        db.anexar();
        inserirCabecalho(db, 7, ESTACAO, 1);
        inserirCabecalho(db, 8, ESTACAO, 2); // same workstation, other company
        // Both models carry the same sequence columns, 3 and 4, so an expected 5 can only have
        // come from an item. Model 1 has a null routine to exercise the "G" fallback.
        db.exec(
            QStringLiteral("INSERT INTO kalda_pcp.balanca (id_balanca, nome_modelo_balanca, "
                           "rotina, forma_envio_peso,"
                           "  posicao_inicio_seq_pesagem, tamanho_seq_pesagem) VALUES"
                           " (1, 'Modelo um', NULL, 1, 3, 4), (2, 'Modelo dois', 'p', 1, 3, 4)"));
        // Item 14 is also marked as default but hangs from header 8, the other company's. If the
        // default were searched without regard to the header, the load with 0 could return id 14
        // and COM7 in place of id 11 and ttyUSB0.
        db.exec(QStringLiteral(
            "INSERT INTO kalda_pcp.parametro_balanca_item (id_parametro_balanca_item, "
            "id_parametro_balanca,"
            "  id_balanca, padrao, porta, sleep, paridade, comunicacao, ip, ip_porta, "
            "tamanho_buffer,"
            "  posicao_inicio_seq_pesagem, protocolo_captura_peso, detectar_porta_serial) VALUES"
            " (11, 7, 1, 1, 'ttyUSB0', NULL, 'Marca', 'S', NULL, NULL, 20, 5, NULL, 1),"
            " (12, 7, NULL, 0, NULL, 80, NULL, 'I', '10.0.0.5', 40001, NULL, NULL, 2, 0),"
            " (13, 7, 2, 0, NULL, NULL, NULL, 'S', NULL, NULL, NULL, NULL, 1, 0),"
            " (14, 8, 1, 1, 'COM7', NULL, NULL, 'S', NULL, NULL, NULL, NULL, NULL, 0)"));

        const TParametrizacaoPeriferico p = CarregarParametrizacaoPeriferico(1, ESTACAO, item);
        QVERIFY(p.Parametrizado);
        // Comparing ids as double works whichever numeric type the QVariant holds.
        QCOMPARE(p.id_parametro_balanca_item.toDouble(), idItem);
        QCOMPARE(p.id_parametro_balanca.toDouble(), 7.0);
        QCOMPARE(p.Balanca, balanca);
        QCOMPARE(p.TipoRotinaBalanca, rotina);
        QCOMPARE(p.PortaComunicacao, porta);
        QCOMPARE(p.TempoEspera, tempoEspera);
        QCOMPARE(int(p.Paridade), paridade);
        QCOMPARE(p.balancaComunicacao, comunicacao);
        QCOMPARE(p.balancaIpPorta, ipPorta);
        QCOMPARE(p.TamanhoBuffer, tamanhoBuffer);
        QCOMPARE(p.FormaEnvioPeso, formaEnvio);
        QCOMPARE(p.PosicaoInicioIndicadorPesagem, posicaoSeq);
        QCOMPARE(p.protocoloCapturaPeso, protocolo);
        QCOMPARE(p.protocoloBalancaPrix, protocolo); // the same column twice
        // header-only columns come through whichever item was read
        QCOMPARE(p.PortaComunicacaoLeitor, QStringLiteral("COM2"));
    }

    // Nothing is inserted here: the expected values come from the rows already in the erp_demo
    // database. They depend on ESTACAO01 having a serial default item with id 1 and a network item
    // with id 2, so editing those demo rows can break this test.
    void plantaDemo_estacao01LeSerialERede()
    {
        BancoTeste db(QStringLiteral("erp_demo"));
        db.anexar();
        const TParametrizacaoPeriferico serial =
            CarregarParametrizacaoPeriferico(1, QStringLiteral("ESTACAO01"), 0);
        QVERIFY(serial.Parametrizado);
        QCOMPARE(serial.balancaComunicacao, QStringLiteral("S"));
        QCOMPARE(serial.PortaComunicacao, QStringLiteral("COM1"));
        QCOMPARE(serial.PortaComunicacaoLeitor, QStringLiteral("COM2"));
        // Both control characters have to survive the load; trimming white space from the reader's
        // end text would leave it empty.
        QCOMPARE(serial.StringFimLeitor, QStringLiteral("\r\n"));
        QCOMPARE(serial.TipoRotinaBalanca, QStringLiteral("G"));
        QCOMPARE(serial.CaracterInicio, 2);
        QCOMPARE(serial.CaracterFim, 3);
        QCOMPARE(serial.portaImpressora1, QStringLiteral("127.0.0.1:19100"));
        QCOMPARE(serial.id_parametro_balanca_item.toDouble(), 1.0);

        const TParametrizacaoPeriferico rede =
            CarregarParametrizacaoPeriferico(1, QStringLiteral("ESTACAO01"), 2);
        QCOMPARE(rede.balancaComunicacao, QStringLiteral("I"));
        QCOMPARE(rede.balancaIP, QStringLiteral("127.0.0.1"));
        QCOMPARE(rede.balancaIpPorta, 4001);
        QCOMPARE(rede.TamanhoBuffer, 8);
    }

    // The header has no items. Asking for the default still succeeds with header values, but
    // asking for item 99 gives an unparametrised record, because a chosen item that does not exist
    // must not silently fall back to the header.
    void itemInexistente_naoParametrizado()
    {
        BancoTeste db;
        db.anexar();
        inserirCabecalho(db, 7, ESTACAO, 1);
        QVERIFY(CarregarParametrizacaoPeriferico(1, ESTACAO, 0).Parametrizado);
        QVERIFY(!CarregarParametrizacaoPeriferico(1, ESTACAO, 99).Parametrizado);
    }

    // Item 11 is the only item row, which lets the plain SELECT read the stored port without a
    // filter.
    void gravarPortaSerialBalanca_gravaNoItemENadaQuandoVazia()
    {
        BancoTeste db;
        db.anexar();
        inserirCabecalho(db, 7, ESTACAO, 1);
        db.exec(QStringLiteral(
            "INSERT INTO kalda_pcp.parametro_balanca_item (id_parametro_balanca_item,"
            " id_parametro_balanca, padrao, porta) VALUES (11, 7, 1, 'COM3')"));
        TParametrizacaoPeriferico p = CarregarParametrizacaoPeriferico(1, ESTACAO, 0);

        // Two spaces count as empty, so a blank name leaves the stored COM3 in place.
        GravarPortaSerialBalanca(p, QStringLiteral("  "));
        QCOMPARE(db.valor(QStringLiteral("SELECT porta FROM kalda_pcp.parametro_balanca_item"))
                     .toString(),
                 QStringLiteral("COM3"));

        // a quote in the name is data, never statement text
        GravarPortaSerialBalanca(p, QStringLiteral("/dev/pts/9'; --"));
        QCOMPARE(db.valor(QStringLiteral("SELECT porta FROM kalda_pcp.parametro_balanca_item"))
                     .toString(),
                 QStringLiteral("/dev/pts/9'; --"));

        // Reading back through the normal load, and not by a direct SELECT, shows that a stored
        // device path returns with its case kept.
        GravarPortaSerialBalanca(p, QStringLiteral("/dev/ttyUSB1"));
        QCOMPARE(CarregarParametrizacaoPeriferico(1, ESTACAO, 0).PortaComunicacao,
                 QStringLiteral("/dev/ttyUSB1"));
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The moc file has to be
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstParametrizacao)
#include "tst_parametrizacao.moc"
