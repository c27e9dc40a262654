// Reads ZPL labels as a scanner would see them printed: each label is rendered by an
// independent ZPL renderer (4 x 4 in, at the resolution of its print width ^PW) and every
// Code 128 symbol on the picture is decoded by an independent decoder. One line per symbol:
//   FILE <TAB> symbology identifier (]C1: GS1-128) <TAB> text (AIs in parentheses) <TAB> x0,y0,x1,y1
// and a line "FILE <TAB> - <TAB> <TAB> width,height" per label (its picture's size in dots).
//   node ler-etiqueta.mjs [--png SAIDA.png] ETIQUETA.zpl...
// ZPL_FERRAMENTAS names the folder whose node_modules holds them (tests/labels/zpl/instalar).
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

const modulos = path.join(process.env.ZPL_FERRAMENTAS || ".", "node_modules");
const require = createRequire(modulos + path.sep);
const { api } = await require("zpl-renderer-js").ready;
const leitor = await import(pathToFileURL(path.join(modulos, "zxing-wasm/dist/es/reader/index.js")).href);
// The decoder's own binary, from the package (never fetched at run time).
const wasm = fs.readFileSync(path.join(modulos, "zxing-wasm/dist/reader/zxing_reader.wasm"));
leitor.prepareZXingModule({ overrides: { wasmBinary: wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength) } });

const args = process.argv.slice(2);
let png = null;
if (args[0] === "--png") { png = args[1]; args.splice(0, 2); }
for (const arquivo of args) {
    const zpl = fs.readFileSync(arquivo, "utf8");
    const largura = Number((zpl.match(/\^PW(\d+)/) || [0, 812])[1]);
    const dpmm = largura >= 2000 ? 24 : largura >= 1100 ? 12 : 8;
    const imagem = Buffer.from(await api.zplToBase64Async(zpl, 101.6, 101.6, dpmm), "base64");
    if (png) fs.writeFileSync(png, imagem);
    // The picture's size, from its PNG header.
    console.log(`${arquivo}\t-\t\t${imagem.readUInt32BE(16)},${imagem.readUInt32BE(20)}`);
    const simbolos = await leitor.readBarcodes(new Blob([imagem]), {
        formats: ["Code128"], textMode: "HRI", tryHarder: true, maxNumberOfSymbols: 8 });
    for (const s of simbolos) {
        const p = s.position;
        const xs = [p.topLeft.x, p.topRight.x, p.bottomLeft.x, p.bottomRight.x];
        const ys = [p.topLeft.y, p.topRight.y, p.bottomLeft.y, p.bottomRight.y];
        console.log(`${arquivo}\t${s.symbologyIdentifier}\t${s.text}\t`
                    + `${Math.min(...xs)},${Math.min(...ys)},${Math.max(...xs)},${Math.max(...ys)}`);
    }
}
