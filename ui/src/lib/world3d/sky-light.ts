// The sky dome, the sun with its shadow box and the hemisphere light: lit
// by the look, clouded by the weather, the sun aimed at the rider.

import * as THREE from "three";
import { cloudNoiseTexture } from "./determinism";
import { CLOUD_COVER, weatherUniforms, type Look, type Weather } from "./looks";
import { hazeUniforms, skyUniforms, SKY_FRAGMENT, SKY_VERTEX } from "./shaders";

export const SUN_MAP = 2048, SUN_HALF = 260, SUN_SHADOW_INTENSITY = 0.85;

export class SkyLight {
  readonly sun = new THREE.DirectionalLight(0xffffff, 2);
  readonly hemi = new THREE.HemisphereLight(0xffffff, 0x777777, 1.6);
  readonly sky: THREE.Mesh;
  readonly sunTarget = new THREE.Vector3();
  private sunScratch = [new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3()];

  constructor(scene: THREE.Scene) {
    this.sun.castShadow = true;
    this.sun.shadow.mapSize.set(SUN_MAP, SUN_MAP);
    this.resetShadowBox();
    this.sun.shadow.bias = -0.00015;
    this.sun.shadow.normalBias = 0.06;
    // Shadowed ground keeps a little of the sun, so shade under a tree never goes flat black.
    this.sun.shadow.intensity = SUN_SHADOW_INTENSITY;
    scene.add(this.sun, this.sun.target, this.hemi);

    skyUniforms.noise.value = null;
    const sky = new THREE.ShaderMaterial({ uniforms: skyUniforms, vertexShader: SKY_VERTEX, fragmentShader: SKY_FRAGMENT, side: THREE.BackSide, depthWrite: false, fog: false });
    this.sky = new THREE.Mesh(new THREE.SphereGeometry(10000, 48, 24), sky);
    this.sky.renderOrder = -1;
    this.sky.frustumCulled = false;
    scene.add(this.sky);
  }

  // The sun's shadow box around its target, ±SUN_HALF across.
  resetShadowBox(): void {
    const box = this.sun.shadow.camera;
    box.left = -SUN_HALF; box.right = SUN_HALF; box.top = SUN_HALF; box.bottom = -SUN_HALF; box.near = 210; box.far = 990;
  }

  // The sky, lights and haze of a look fitted to the window.
  light(fitted: Look, skyGlow: number, arena: boolean): void {
    skyUniforms.skyGlow.value = skyGlow;
    skyUniforms.skyTop.value.setRGB(...fitted.skyTop);
    skyUniforms.skyBottom.value.setRGB(...fitted.skyBottom);
    skyUniforms.fogColour.value.setRGB(...fitted.fogColour);
    skyUniforms.sunColour.value.setRGB(...fitted.sunColour);
    skyUniforms.sunDir.value.set(...fitted.sunDirection).normalize();
    this.hemi.color.setRGB(...fitted.hemisphereSky);
    this.hemi.groundColor.setRGB(...fitted.hemisphereGround);
    this.hemi.intensity = fitted.hemisphereIntensity;
    this.sun.color.setRGB(...fitted.sunColour);
    this.sun.intensity = fitted.sunIntensity;
    hazeUniforms.hazeDensity.value = fitted.hazeDensity;
    hazeUniforms.hazeScale.value = fitted.hazeScaleHeight_m;
    hazeUniforms.hazeSkyTop.value.setRGB(...fitted.skyTop);
    hazeUniforms.hazeSkyBottom.value.setRGB(...fitted.skyBottom);
    hazeUniforms.hazeFogColour.value.setRGB(...fitted.fogColour);
    hazeUniforms.hazeTint.value.setRGB(...fitted.hazeTint);
    hazeUniforms.hazeOn.value = arena ? 0 : 1;
  }

  // The clouds, stars and sun of a weather under the look; unknown weathers
  // are drawn as "some_clouds". Returns the weather drawn.
  clouds(applied: Look, weather: Weather): Weather {
    const drawn: Weather = weather in CLOUD_COVER ? weather : "some_clouds";
    const w = weatherUniforms(applied, drawn);
    skyUniforms.cover.value = w.cover;
    skyUniforms.overcast.value = w.overcast;
    skyUniforms.starWeight.value = w.starWeight;
    skyUniforms.sun.value = w.sun;
    skyUniforms.litCloud.value.setRGB(...w.litCloud);
    skyUniforms.cloudAmbient.value.setRGB(...w.cloudAmbient);
    hazeUniforms.hazeOvercast.value = w.overcast;
    hazeUniforms.hazeSun.value = w.sun;
    if (w.cover > 0 && !skyUniforms.noise.value) {
      const tex = new THREE.DataTexture(cloudNoiseTexture(256), 256, 256, THREE.RGBAFormat);
      tex.wrapS = tex.wrapT = THREE.RepeatWrapping;
      tex.generateMipmaps = true;
      tex.minFilter = THREE.LinearMipmapLinearFilter;
      tex.magFilter = THREE.LinearFilter;
      tex.needsUpdate = true;
      skyUniforms.noise.value = tex;
    }
    return drawn;
  }

  // Aims the sun at a point snapped to whole shadow-map texels across the sun's direction.
  aim(target: THREE.Vector3, sunDirection: ArrayLike<number>): void {
    this.sunTarget.copy(target);
    const [dir, up, right, top, snapped] = this.sunScratch;
    dir.set(sunDirection[0], sunDirection[1], sunDirection[2]).normalize();
    if (Math.abs(dir.y) > 0.99) up.set(1, 0, 0); else up.set(0, 1, 0);
    right.crossVectors(up, dir).normalize();
    top.crossVectors(dir, right).normalize();
    const texel = (2 * SUN_HALF) / SUN_MAP;
    const a = Math.round(target.dot(right) / texel) * texel, b = Math.round(target.dot(top) / texel) * texel, c = target.dot(dir);
    snapped.copy(right).multiplyScalar(a).addScaledVector(top, b).addScaledVector(dir, c);
    this.sun.target.position.copy(snapped);
    this.sun.position.copy(snapped).addScaledVector(dir, 600);
    this.sun.target.updateMatrixWorld();
  }
}
