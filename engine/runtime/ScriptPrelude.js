// The VRML field classes of ISO/IEC 14772-1 annex C for one Script's engine, and the
// classes X3D's ECMAScript binding (ISO/IEC 19777-1) adds.
(function (g) {
    'use strict';
    const num = (v) => (v === undefined ? 0 : +v);

    class SFVec2f {
        constructor(x, y) { this.x = num(x); this.y = num(y); }
        get 0() { return this.x; } set 0(v) { this.x = +v; }
        get 1() { return this.y; } set 1(v) { this.y = +v; }
        add(v) { return new this.constructor(this.x + v.x, this.y + v.y); }
        subtract(v) { return new this.constructor(this.x - v.x, this.y - v.y); }
        multiply(s) { return new this.constructor(this.x * s, this.y * s); }
        divide(s) { return new this.constructor(this.x / s, this.y / s); }
        dot(v) { return this.x * v.x + this.y * v.y; }
        length() { return Math.sqrt(this.x * this.x + this.y * this.y); }
        negate() { return new this.constructor(-this.x, -this.y); }
        normalize() { const l = this.length(); return l > 0 ? this.divide(l) : new this.constructor(0, 0); }
        toString() { return this.x + ' ' + this.y; }
    }

    class SFVec3f {
        constructor(x, y, z) { this.x = num(x); this.y = num(y); this.z = num(z); }
        get 0() { return this.x; } set 0(v) { this.x = +v; }
        get 1() { return this.y; } set 1(v) { this.y = +v; }
        get 2() { return this.z; } set 2(v) { this.z = +v; }
        add(v) { return new this.constructor(this.x + v.x, this.y + v.y, this.z + v.z); }
        subtract(v) { return new this.constructor(this.x - v.x, this.y - v.y, this.z - v.z); }
        multiply(s) { return new this.constructor(this.x * s, this.y * s, this.z * s); }
        divide(s) { return new this.constructor(this.x / s, this.y / s, this.z / s); }
        cross(v) {
            return new this.constructor(this.y * v.z - this.z * v.y, this.z * v.x - this.x * v.z, this.x * v.y - this.y * v.x);
        }
        dot(v) { return this.x * v.x + this.y * v.y + this.z * v.z; }
        length() { return Math.sqrt(this.dot(this)); }
        negate() { return new this.constructor(-this.x, -this.y, -this.z); }
        normalize() { const l = this.length(); return l > 0 ? this.divide(l) : new this.constructor(0, 0, 0); }
        toString() { return this.x + ' ' + this.y + ' ' + this.z; }
    }

    // Double precision: JS numbers are doubles already.
    class SFVec2d extends SFVec2f {}
    class SFVec3d extends SFVec3f {}

    class SFVec4f {
        constructor(x, y, z, w) { this.x = num(x); this.y = num(y); this.z = num(z); this.w = num(w); }
        get 0() { return this.x; } set 0(v) { this.x = +v; }
        get 1() { return this.y; } set 1(v) { this.y = +v; }
        get 2() { return this.z; } set 2(v) { this.z = +v; }
        get 3() { return this.w; } set 3(v) { this.w = +v; }
        add(v) { return new this.constructor(this.x + v.x, this.y + v.y, this.z + v.z, this.w + v.w); }
        subtract(v) { return new this.constructor(this.x - v.x, this.y - v.y, this.z - v.z, this.w - v.w); }
        multiply(s) { return new this.constructor(this.x * s, this.y * s, this.z * s, this.w * s); }
        divide(s) { return new this.constructor(this.x / s, this.y / s, this.z / s, this.w / s); }
        dot(v) { return this.x * v.x + this.y * v.y + this.z * v.z + this.w * v.w; }
        length() { return Math.sqrt(this.dot(this)); }
        negate() { return new this.constructor(-this.x, -this.y, -this.z, -this.w); }
        normalize() { const l = this.length(); return l > 0 ? this.divide(l) : new this.constructor(0, 0, 0, 0); }
        toString() { return this.x + ' ' + this.y + ' ' + this.z + ' ' + this.w; }
    }
    class SFVec4d extends SFVec4f {}

    class SFColorRGBA {
        constructor(r, g, b, a) { this.r = num(r); this.g = num(g); this.b = num(b); this.a = num(a); }
        get 0() { return this.r; } set 0(v) { this.r = +v; }
        get 1() { return this.g; } set 1(v) { this.g = +v; }
        get 2() { return this.b; } set 2(v) { this.b = +v; }
        get 3() { return this.a; } set 3(v) { this.a = +v; }
        toString() { return this.r + ' ' + this.g + ' ' + this.b + ' ' + this.a; }
    }

    // Square matrices, m[row][column]; the identity when made without values.
    function matrixClass(n) {
        return class {
            constructor(...v) {
                for (let i = 0; i < n; ++i) {
                    this[i] = [];
                    for (let j = 0; j < n; ++j) this[i][j] = v.length ? num(v[i * n + j]) : +(i === j);
                }
            }
            values() { const r = []; for (let i = 0; i < n; ++i) r.push(...this[i]); return r; }
            transpose() {
                const r = new this.constructor();
                for (let i = 0; i < n; ++i) for (let j = 0; j < n; ++j) r[i][j] = this[j][i];
                return r;
            }
            // this * m
            multRight(m) {
                const r = new this.constructor();
                for (let i = 0; i < n; ++i)
                    for (let j = 0; j < n; ++j) {
                        let s = 0;
                        for (let k = 0; k < n; ++k) s += this[i][k] * m[k][j];
                        r[i][j] = s;
                    }
                return r;
            }
            multLeft(m) { return m.multRight(this); }
            inverse() {
                // Gauss-Jordan with partial pivoting; a singular matrix gives the identity.
                const a = [], r = new this.constructor();
                for (let i = 0; i < n; ++i) a.push(this[i].slice());
                for (let c = 0; c < n; ++c) {
                    let p = c;
                    for (let i = c + 1; i < n; ++i) if (Math.abs(a[i][c]) > Math.abs(a[p][c])) p = i;
                    if (Math.abs(a[p][c]) < 1e-300) return new this.constructor();
                    [a[c], a[p]] = [a[p], a[c]];
                    [r[c], r[p]] = [r[p], r[c]];
                    const d = a[c][c];
                    for (let j = 0; j < n; ++j) { a[c][j] /= d; r[c][j] /= d; }
                    for (let i = 0; i < n; ++i) {
                        if (i === c) continue;
                        const f = a[i][c];
                        for (let j = 0; j < n; ++j) { a[i][j] -= f * a[c][j]; r[i][j] -= f * r[c][j]; }
                    }
                }
                return r;
            }
            // Points: the row vector (v, 1) times the matrix, or the matrix times the column.
            multVecMatrix(v) { return this.transpose().multMatrixVec(v); }
            multMatrixVec(v) {
                const x = n === 4 ? [v.x, v.y, v.z, 1] : [v.x, v.y, 1], r = [];
                for (let i = 0; i < n; ++i) { let s = 0; for (let k = 0; k < n; ++k) s += this[i][k] * x[k]; r.push(s); }
                const w = r[n - 1] || 1;
                return n === 4 ? new SFVec3f(r[0] / w, r[1] / w, r[2] / w) : new SFVec2f(r[0] / w, r[1] / w);
            }
            toString() { return this.values().join(' '); }
        };
    }
    class SFMatrix3f extends matrixClass(3) {}
    class SFMatrix3d extends matrixClass(3) {}
    class SFMatrix4f extends matrixClass(4) {}
    class SFMatrix4d extends matrixClass(4) {}

    function mfClass(name, convert) {
        const C = class extends Array {
            constructor(...items) {
                super();
                for (const it of items) this.push(convert(it));
            }
            static get [Symbol.species]() { return Array; }
            toString() { return '[' + this.join(', ') + ']'; }
        };
        Object.defineProperty(C, 'name', { value: name });
        return C;
    }
    const MFFloat = mfClass('MFFloat', num); // SFColor.getHSV returns one

    class SFColor {
        constructor(r, g, b) { this.r = num(r); this.g = num(g); this.b = num(b); }
        get 0() { return this.r; } set 0(v) { this.r = +v; }
        get 1() { return this.g; } set 1(v) { this.g = +v; }
        get 2() { return this.b; } set 2(v) { this.b = +v; }
        setHSV(h, s, v) {
            // h in degrees [0, 360), s and v in [0, 1]
            h = ((+h % 360) + 360) % 360 / 60;
            const i = Math.floor(h), f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
            const rgb = [[v, t, p], [q, v, p], [p, v, t], [p, q, v], [t, p, v], [v, p, q]][i % 6];
            this.r = rgb[0]; this.g = rgb[1]; this.b = rgb[2];
        }
        getHSV() {
            const mx = Math.max(this.r, this.g, this.b), mn = Math.min(this.r, this.g, this.b), d = mx - mn;
            let h = 0;
            if (d > 0) {
                if (mx === this.r) h = 60 * (((this.g - this.b) / d) % 6);
                else if (mx === this.g) h = 60 * ((this.b - this.r) / d + 2);
                else h = 60 * ((this.r - this.g) / d + 4);
            }
            if (h < 0) h += 360;
            return new MFFloat(h, mx > 0 ? d / mx : 0, mx);
        }
        toString() { return this.r + ' ' + this.g + ' ' + this.b; }
    }

    // Unit quaternion helpers for SFRotation.
    const quat = (r) => {
        const l = Math.sqrt(r.x * r.x + r.y * r.y + r.z * r.z) || 1, s = Math.sin(r.angle / 2);
        return [r.x / l * s, r.y / l * s, r.z / l * s, Math.cos(r.angle / 2)];
    };
    const fromQuat = (q) => {
        const l = Math.hypot(q[0], q[1], q[2], q[3]) || 1;
        const w = Math.max(-1, Math.min(1, q[3] / l)), s = Math.sqrt(Math.max(0, 1 - w * w));
        if (s < 1e-7) return new SFRotation(0, 0, 1, 0);
        return new SFRotation(q[0] / l / s, q[1] / l / s, q[2] / l / s, 2 * Math.acos(w));
    };
    const qmul = (a, b) => [
        a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
        a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
        a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
        a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]];

    class SFRotation {
        // (x, y, z, angle) | (SFVec3f axis, angle) | (SFVec3f from, SFVec3f to)
        constructor(a, b, c, d) {
            if (a instanceof SFVec3f && b instanceof SFVec3f) {
                const f = a.normalize(), t = b.normalize(), ax = f.cross(t), dt = Math.max(-1, Math.min(1, f.dot(t)));
                if (ax.length() < 1e-7) {
                    if (dt > 0) { this.x = 0; this.y = 0; this.z = 1; this.angle = 0; return; }
                    let p = f.cross(new SFVec3f(1, 0, 0));
                    if (p.length() < 1e-6) p = f.cross(new SFVec3f(0, 1, 0));
                    p = p.normalize();
                    this.x = p.x; this.y = p.y; this.z = p.z; this.angle = Math.PI;
                    return;
                }
                const n = ax.normalize();
                this.x = n.x; this.y = n.y; this.z = n.z; this.angle = Math.acos(dt);
            } else if (a instanceof SFVec3f) {
                this.x = a.x; this.y = a.y; this.z = a.z; this.angle = num(b);
            } else {
                this.x = num(a); this.y = num(b); this.z = c === undefined ? 1 : +c; this.angle = num(d);
            }
        }
        get 0() { return this.x; } set 0(v) { this.x = +v; }
        get 1() { return this.y; } set 1(v) { this.y = +v; }
        get 2() { return this.z; } set 2(v) { this.z = +v; }
        get 3() { return this.angle; } set 3(v) { this.angle = +v; }
        getAxis() { return new SFVec3f(this.x, this.y, this.z); }
        setAxis(v) { this.x = v.x; this.y = v.y; this.z = v.z; }
        inverse() { return new SFRotation(this.x, this.y, this.z, -this.angle); }
        multiply(r) { return fromQuat(qmul(quat(this), quat(r))); }
        multVec(v) {
            const q = quat(this), u = new SFVec3f(q[0], q[1], q[2]);
            const t = u.cross(v).multiply(2);
            return v.add(t.multiply(q[3])).add(u.cross(t));
        }
        slerp(dest, t) {
            const a = quat(this);
            let b = quat(dest), d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
            if (d < 0) { b = b.map((x) => -x); d = -d; }
            let wa = 1 - t, wb = t;
            if (d < 0.9995) {
                const th = Math.acos(d), s = Math.sin(th);
                wa = Math.sin((1 - t) * th) / s; wb = Math.sin(t * th) / s;
            }
            return fromQuat([0, 1, 2, 3].map((i) => wa * a[i] + wb * b[i]));
        }
        toString() { return this.x + ' ' + this.y + ' ' + this.z + ' ' + this.angle; }
    }

    // Elements may be given as objects of the type or as plain arrays of numbers.
    const as = (T) => (v) => (v instanceof T ? v : Array.isArray(v) ? new T(...v) : v);
    const MFInt32 = mfClass('MFInt32', (v) => num(v) | 0);
    const MFTime = mfClass('MFTime', num);
    const MFString = mfClass('MFString', (v) => String(v));
    const MFVec2f = mfClass('MFVec2f', as(SFVec2f));
    const MFVec3f = mfClass('MFVec3f', as(SFVec3f));
    const MFColor = mfClass('MFColor', as(SFColor));
    const MFRotation = mfClass('MFRotation', as(SFRotation));
    const MFNode = mfClass('MFNode', (v) => v);
    const MFBool = mfClass('MFBool', (v) => !!v);
    const MFDouble = mfClass('MFDouble', num);
    const MFColorRGBA = mfClass('MFColorRGBA', as(SFColorRGBA));
    const MFVec2d = mfClass('MFVec2d', as(SFVec2d));
    const MFVec3d = mfClass('MFVec3d', as(SFVec3d));
    const MFVec4f = mfClass('MFVec4f', as(SFVec4f));
    const MFVec4d = mfClass('MFVec4d', as(SFVec4d));
    const MFMatrix3f = mfClass('MFMatrix3f', as(SFMatrix3f));
    const MFMatrix3d = mfClass('MFMatrix3d', as(SFMatrix3d));
    const MFMatrix4f = mfClass('MFMatrix4f', as(SFMatrix4f));
    const MFMatrix4d = mfClass('MFMatrix4d', as(SFMatrix4d));

    class SFImage {
        constructor(x, y, comp, array) {
            this.x = num(x) | 0; this.y = num(y) | 0; this.comp = num(comp) | 0;
            this.array = array instanceof MFInt32 ? array : new MFInt32(...(array || []));
        }
        get width() { return this.x; }
        get height() { return this.y; }
        toString() { return this.x + ' ' + this.y + ' ' + this.comp + ' ' + this.array.join(' '); }
    }
    const MFImage = mfClass('MFImage', (v) => v);

    // SFNode: a proxy onto a node of the world; one proxy per node.
    const proxies = new Map();
    const nodeMethods = {
        toString() { return __bridge.nodeToString(this.__id); },
        getType() { return __bridge.nodeType(this.__id); },
    };
    function wrapNode(id) {
        if (proxies.has(id)) return proxies.get(id);
        const p = new Proxy(Object.create(SFNode.prototype), {
            get(t, name) {
                if (name === '__id') return id;
                if (typeof name !== 'string') return t[name];
                if (name in nodeMethods) return nodeMethods[name];
                if (name === 'constructor') return SFNode;
                return __bridge.getField(id, name);
            },
            set(t, name, v) {
                if (typeof name === 'string') __bridge.setField(id, name, v);
                return true;
            },
        });
        proxies.set(id, p);
        return p;
    }
    function SFNode(vrmlSyntax) {
        const nodes = __bridge.createVrmlFromString(String(vrmlSyntax));
        if (!nodes || nodes.length === 0) throw new Error('SFNode: no node in "' + vrmlSyntax + '"');
        return nodes[0];
    }

    const Browser = {
        getName: () => __bridge.getName(),
        getVersion: () => __bridge.getVersion(),
        getCurrentSpeed: () => __bridge.getCurrentSpeed(),
        getCurrentFrameRate: () => __bridge.getCurrentFrameRate(),
        getWorldURL: () => __bridge.getWorldURL(),
        replaceWorld: (nodes) => __bridge.replaceWorld(nodes),
        createVrmlFromString: (s) => __bridge.createVrmlFromString(String(s)),
        createVrmlFromURL: (url, node, event) => __bridge.createVrmlFromURL(url, node ? node.__id : -1, String(event)),
        addRoute: (a, ea, b, eb) => __bridge.addRoute(a ? a.__id : -1, String(ea), b ? b.__id : -1, String(eb)),
        deleteRoute: (a, ea, b, eb) => __bridge.deleteRoute(a ? a.__id : -1, String(ea), b ? b.__id : -1, String(eb)),
        loadURL: (url, parameter) => __bridge.loadURL(url, parameter),
        setDescription: (s) => __bridge.setDescription(String(s)),
        print: (...a) => __bridge.print(a.join(' ')),
    };

    // Script fields: plain fields are script state; eventOuts are sent when assigned
    // (or when read and then changed in place) after each call.
    const fields = {};
    let dirty = {}, touched = {};
    function defineField(name, isEventOut, value) {
        fields[name] = value;
        Object.defineProperty(g, name, {
            get() { if (isEventOut) touched[name] = true; return fields[name]; },
            set(v) { fields[name] = v; if (isEventOut) dirty[name] = true; },
            configurable: true,
        });
    }
    function takeOutputs() {
        const r = { dirty: dirty, touched: touched };
        dirty = {}; touched = {};
        return r;
    }

    // Allocations the engine makes in one piece are asked for first: past the
    // limit the host disables the script (set by limitAllocations).
    let allocationLimit = Infinity;
    function guardBytes(bytes) {
        if (bytes > allocationLimit) {
            __bridge.refuseAllocation(bytes);
            throw new RangeError('allocation of ' + bytes + ' bytes refused');
        }
    }
    const guardConstructor = (C, bytesOf) => new Proxy(C, {
        construct(target, args, newTarget) {
            guardBytes(bytesOf(args));
            return Reflect.construct(target, args, newTarget);
        },
        apply(target, self, args) {
            guardBytes(bytesOf(args));
            return Reflect.apply(target, self, args);
        },
    });
    const NativeArrayBuffer = g.ArrayBuffer;
    g.ArrayBuffer = guardConstructor(NativeArrayBuffer, (a) => +a[0] || 0);
    for (const name of ['Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array', 'Int32Array',
                        'Uint32Array', 'Float32Array', 'Float64Array']) {
        const T = g[name];
        if (!T) continue;
        g[name] = guardConstructor(T, (a) => {
            const x = a[0];
            const n = typeof x === 'number' ? x
                : x && !(x instanceof NativeArrayBuffer) && typeof x.length === 'number' ? x.length : 0;
            return n * T.BYTES_PER_ELEMENT;
        });
    }
    // new Array(n) stays sparse; filling it allocates every element at once.
    const fill = Array.prototype.fill;
    Object.defineProperty(Array.prototype, 'fill', {
        value(...a) { guardBytes((this.length >>> 0) * 8); return fill.apply(this, a); },
        writable: true, configurable: true,
    });
    const repeat = String.prototype.repeat, padStart = String.prototype.padStart, padEnd = String.prototype.padEnd;
    Object.defineProperties(String.prototype, {
        repeat: { value(n) { guardBytes(String(this).length * (+n || 0) * 2); return repeat.call(this, n); },
                  writable: true, configurable: true },
        padStart: { value(n, f) { guardBytes((+n || 0) * 2); return padStart.call(this, n, f); },
                    writable: true, configurable: true },
        padEnd: { value(n, f) { guardBytes((+n || 0) * 2); return padEnd.call(this, n, f); },
                  writable: true, configurable: true },
    });
    function limitAllocations(bytes) { allocationLimit = bytes; }

    Object.assign(g, {
        SFVec2f, SFVec3f, SFColor, SFRotation, SFImage, SFNode,
        MFFloat, MFInt32, MFTime, MFString, MFVec2f, MFVec3f, MFColor, MFRotation, MFNode,
        SFColorRGBA, SFVec2d, SFVec3d, SFVec4f, SFVec4d, SFMatrix3f, SFMatrix3d, SFMatrix4f, SFMatrix4d,
        MFBool, MFDouble, MFColorRGBA, MFImage, MFVec2d, MFVec3d, MFVec4f, MFVec4d, MFMatrix3f, MFMatrix3d,
        MFMatrix4f, MFMatrix4d,
        Browser,
        print: (...a) => __bridge.print(a.join(' ')),
        trace: (...a) => __bridge.print(a.join(' ')),
        __vrml: { wrapNode, defineField, takeOutputs, fields, limitAllocations },
    });
})(this);
